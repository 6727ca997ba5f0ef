// A client's stream over another one, for streams that behave as clients'
// streams may: every call goes to the inner stream unless a test's stream
// overrides it. It lives on the test's stack: references are counted, and it
// is never deleted.
#pragma once

#include <objidl.h>

#include <atomic>

namespace qtltest {

// Passes the stream calls on with their arguments and results unchanged, but answers
// QueryInterface and counts references itself, so a client that asks for IStream gets this object
// and its overrides, not the inner stream. Position and contents stay in the inner stream, shared
// with whoever else uses it. One reference on the inner stream is held from constructor to
// destructor.
class TForwardingStream : public IStream {
 public:
  // The inner stream must not be null, as it is dereferenced at once.
  explicit TForwardingStream(IStream* inner) : inner_(inner) { inner_->AddRef(); }
  virtual ~TForwardingStream() { inner_->Release(); }
  TForwardingStream(const TForwardingStream&) = delete;
  TForwardingStream& operator=(const TForwardingStream&) = delete;

  // Counts the owner's own reference too: 1 when no client holds the stream, 2 after one AddRef.
  ULONG References() const { return references_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IStream) ||
        IsEqualIID(iid, IID_ISequentialStream)) {
      *object = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // Reaching 0 frees nothing, so clients must let go before the object's scope ends.
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
    return inner_->Read(buffer, count, read);
  }
  HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override {
    return inner_->Write(buffer, count, written);
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* position) override {
    return inner_->Seek(move, origin, position);
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override { return inner_->SetSize(size); }
  // The inner stream does the copying, so a derived class's Read is not called for these bytes.
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override {
    return inner_->CopyTo(target, count, read, written);
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override { return inner_->Commit(flags); }
  HRESULT STDMETHODCALLTYPE Revert() override { return inner_->Revert(); }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count,
                                       DWORD type) override {
    return inner_->LockRegion(offset, count, type);
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count,
                                         DWORD type) override {
    return inner_->UnlockRegion(offset, count, type);
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override {
    return inner_->Stat(stat, flags);
  }
  // The clone comes from the inner stream unwrapped: overrides do not apply to it, nor does
  // References count it.
  HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override { return inner_->Clone(clone); }

 protected:
  IStream* inner_;

 private:
  // Atomic, so that clients on several threads can count at once.
  std::atomic<ULONG> references_{1};
};

}  // namespace qtltest
