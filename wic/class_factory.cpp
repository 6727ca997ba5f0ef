// The module's COM entry points: DllGetClassObject hands out the one class
// factory, and DllCanUnloadNow says whether any object or lock is alive.
#include <unknwn.h>
#include <windows.h>

#include "wic/decoder.h"
#include "wic/module_state.h"
#include "wic/qtlwic_guids.h"

namespace qtl::wic {

namespace {

// One factory for the module, never destroyed: it has no state, and its
// references count as locks of the module.
class TQtlClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    LockModule();
    return 2;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    UnlockModule();
    return 1;
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return TQtlDecoder::Create(iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      LockModule();
    } else {
      UnlockModule();
    }
    return S_OK;
  }
};

TQtlClassFactory classFactory;

}  // namespace

}  // namespace qtl::wic

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(clsid, qtl::wic::kDecoderClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return qtl::wic::classFactory.QueryInterface(iid, object);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return qtl::wic::ModuleInUse() ? S_FALSE : S_OK;
}

}  // extern "C"
