// A program with the faults the sanitizers exist to catch, one per argument: the test of the
// sanitizer build runs it to show that a finding ends a program with the sanitizers' own
// status, never with VELSA's error status 1.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* fault = argc > 1 ? argv[1] : "";
  volatile int index = 4;  // volatile: the compiler may not see the fault and remove it
  if (std::strcmp(fault, "heap-overflow") == 0) {
    int* values = static_cast<int*>(std::malloc(4 * sizeof(int)));
    values[index] = 1;
    std::printf("%d\n", values[0]);
    std::free(values);
  } else if (std::strcmp(fault, "signed-overflow") == 0) {
    volatile int large = INT_MAX;
    std::printf("%d\n", large + index);
  } else if (std::strcmp(fault, "leak") == 0) {
    // Through a volatile pointer: an allocation the compiler sees unused it may leave out.
    static char* volatile kept;
    kept = static_cast<char*>(std::malloc(100));
    kept[0] = static_cast<char>(index);
    std::printf("%d\n", kept[0]);
    kept = nullptr;
  }
  return 0;
}
