#pragma once
// MappedAllocator: a standard allocator that takes every block straight from the system with
// mmap and gives it back with munmap. For the large, short-lived buffers of reading a log:
// from malloc they would sit between long-lived records in the allocator's arenas (and raise
// its threshold for mapping blocks directly), so the process would keep their pages long
// after they are freed; mapped directly, their pages go back as soon as they are done.

#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace ostrune {

template <class T>
struct MappedAllocator {
  using value_type = T;

  MappedAllocator() = default;
  template <class U>
  MappedAllocator(const MappedAllocator<U>&) {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* p = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) { ::munmap(p, n * sizeof(T)); }

  friend bool operator==(const MappedAllocator&, const MappedAllocator&) { return true; }
};

}  // namespace ostrune
