// Independent pieces of work shared between two cores.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>

namespace velsa {

// Calls work(n) for n = 0 .. count - 1, on a second thread as well when there is a second
// core: each thread takes the next n not yet taken, so pieces of unequal cost even out. Each n
// writes only its own results, so the results do not depend on which thread took it.
template <class Work>
void for_each_on_two_cores(std::size_t count, Work work) {
  if (std::thread::hardware_concurrency() < 2 || count < 2) {
    for (std::size_t n = 0; n < count; ++n) work(n);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto take_turns = [&] {
    for (std::size_t n = next++; n < count && !stop; n = next++) work(n);
  };
  std::exception_ptr failure;
  std::thread second([&] {
    try {
      take_turns();
    } catch (...) {
      failure = std::current_exception();
      stop = true;
    }
  });
  try {
    take_turns();
  } catch (...) {
    stop = true;
    second.join();
    throw;
  }
  second.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace velsa
