// What COM needs the module to count, and how its objects are made.
//
// The count of live objects and the count of IClassFactory::LockServer locks
// are the module's only mutable state; DllCanUnloadNow answers from them.
// Objects come from malloc and are built in place: the C++ run-time's
// allocating new would bring the exception machinery into a module built
// without it.
#pragma once

#include <cstdlib>
#include <new>
#include <utility>

namespace qtl::wic {

void ObjectCreated();
void ObjectDestroyed();
void LockModule();
void UnlockModule();
// True while an object lives or a lock is held.
bool ModuleInUse();

// A new object of type T, or null when there is no memory for it.
template <typename T, typename... TArgs>
T* NewObject(TArgs&&... args) {
  void* memory = std::malloc(sizeof(T));
  if (memory == nullptr) return nullptr;
  return new (memory) T(std::forward<TArgs>(args)...);
}

template <typename T>
void DeleteObject(T* object) {
  object->~T();
  std::free(object);
}

}  // namespace qtl::wic
