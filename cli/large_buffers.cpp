// Large buffers on huge pages. The command-line run keeps every scored row, a table of them
// and each law's partners: several megabytes written once. Linux hands out fresh memory a
// 4 KB page at a time, each page a fault, and under virtualisation a fault costs some 10 us:
// a thousand of them make a tenth of a second on a large file. A buffer of a megabyte or more
// is therefore placed on 2 MB boundaries and marked for transparent huge pages, one fault for
// 2 MB; smaller ones, and every other system, keep the usual allocation. Where it lies does not
// change what is computed. Part of the program only, not of the libraries its tests link.
#if defined(__linux__) && !defined(__EMSCRIPTEN__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(VELSA_SANITIZE)

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace {

constexpr std::size_t kLarge = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

void* try_allocate(std::size_t size) {
  if (size < kLarge) return std::malloc(size != 0 ? size : 1);
  if (size > SIZE_MAX - kHugePage) return nullptr;  // no rounding up past the largest size
  const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = std::aligned_alloc(kHugePage, rounded);
  if (memory != nullptr) madvise(memory, rounded, MADV_HUGEPAGE);  // advice: may be refused
  return memory;
}

// As the library's operator new: on failure the new-handler, if any, then another try.
void* allocate(std::size_t size) {
  for (;;) {
    if (void* memory = try_allocate(size)) return memory;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

// Both kinds of block are released by free, as the library's own operator delete does.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

#endif
