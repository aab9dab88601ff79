// Independent pieces of work shared between two cores.
#pragma once

#include <cstddef>
#include <exception>
#include <thread>

namespace velsa {

// Calls work(n) for n = 0 .. count - 1, the odd n on a second thread when there is a second
// core; each n writes only its own results.
template <class Work>
void for_each_on_two_cores(std::size_t count, Work work) {
  if (std::thread::hardware_concurrency() < 2 || count < 2) {
    for (std::size_t n = 0; n < count; ++n) work(n);
    return;
  }
  std::exception_ptr failure;
  std::thread odd([&] {
    try {
      for (std::size_t n = 1; n < count; n += 2) work(n);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  try {
    for (std::size_t n = 0; n < count; n += 2) work(n);
  } catch (...) {
    odd.join();
    throw;
  }
  odd.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace velsa
