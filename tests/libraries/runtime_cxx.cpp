// An ordinary C++ library. `exercise` may be called once for each load, and needs a folder to write in.

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "check.h"

namespace {

struct Announced {
  explicit Announced(const char* text) : name(text) {}
  ~Announced() { std::printf("runtime_cxx: ~%s\n", name.c_str()); }

  std::string name;
};

const Announced first("first");
// Objects of one file are built in the order of their definitions, so `first` has its name by now.
// `exercise` checks the outcome, and the destructors run in the opposite order.
const Announced second(first.name == "first" ? "second" : "too early");

}  // namespace

// Visible outside, so that the compiler cannot do without their tables.
struct Shape {
  virtual ~Shape() = default;
  virtual double area() const = 0;
};

struct Square : Shape {
  explicit Square(double length) : side(length) {}
  double area() const override { return std::pow(side, 2); }

  double side;
};

// Stricter than what plain operator new promises, so make_unique has to go through the aligned
// form; `objects` checks the address.
struct alignas(256) Circle : Shape {
  double area() const override { return M_PI; }
};

std::vector<std::unique_ptr<Shape>> shapes;

namespace {

int objects() {
  shapes.push_back(std::make_unique<Square>(3));
  shapes.push_back(std::make_unique<Circle>());
  CHECK(reinterpret_cast<uintptr_t>(shapes.back().get()) % 256 == 0);
  // The square of area 9 went in first, so the sort has to swap the two.
  std::sort(shapes.begin(), shapes.end(), [](auto& one, auto& other) { return one->area() < other->area(); });
  CHECK(shapes.at(0)->area() == M_PI && shapes.at(1)->area() == 9);

  const auto shared = std::make_shared<std::string>(40, 'x');
  const std::function<size_t()> length = [shared] { return shared->size(); };
  // One reference is held here and one by the copy inside `length`.
  CHECK(length() == 40 && shared.use_count() == 2);

  // A request for 0 bytes must still give an address. The volatile pointer keeps the compiler from
  // dropping the pair of calls.
  void* volatile empty = operator new(0);
  CHECK(empty != nullptr);
  operator delete(empty);
  // More than half of a 32-bit address space; the nothrow form must answer null instead of
  // throwing.
  const volatile size_t too_much = 0x90000000;
  CHECK(operator new[](too_much, std::nothrow) == nullptr);
  return 0;
}

// Atomic, because the destructors of `per_thread` add to the second one without a lock.
std::atomic<int> statics_made, locals_destroyed;

struct PerThread {
  ~PerThread() { locals_destroyed += value; }

  // "second" has 6 letters, so each thread starts with 1. The value is known only at run time, so
  // each thread must run this initialiser itself.
  int value = second.name.size() / 6;
};

thread_local PerThread per_thread;

void* work(void* total) {
  // The first thread to get here sets this to 1 and the others wait for it, so each thread's value
  // becomes 1 + 1 = 2.
  static const int made = ++statics_made;
  static std::mutex mutex;
  per_thread.value += made;
  const std::lock_guard guard(mutex);
  *static_cast<int*>(total) += per_thread.value;
  return nullptr;
}

// The caller's thread leaves `per_thread` alone: its destructor would keep the library loaded.
int threads() {
  int total = 0;
  std::array<pthread_t, 4> workers;
  for (pthread_t& worker : workers) CHECK(pthread_create(&worker, nullptr, work, &total) == 0);
  for (const pthread_t worker : workers) CHECK(pthread_join(worker, nullptr) == 0);
  // Four threads with 2 each give 8, both in `total` and from the destructors, which have run by
  // the time the joins return.
  CHECK(statics_made == 1 && total == 8 && locals_destroyed == 8);
  return 0;
}

int files() {
  int value = 0;
  std::FILE* stream = std::fopen("runtime_cxx.txt", "w+");
  CHECK(stream != nullptr && std::fputs("4711", stream) != EOF);
  // A stream opened for both needs repositioning between writing and reading.
  std::rewind(stream);
  CHECK(std::fscanf(stream, "%d", &value) == 1 && value == 4711);
  CHECK(std::fclose(stream) == 0 && std::remove("runtime_cxx.txt") == 0);
  return 0;
}

}  // namespace

extern "C" int exercise() {
  CHECK(second.name == "second");
  CHECK_ALL(objects());
  CHECK_ALL(threads());
  CHECK_ALL(files());
  std::fprintf(stdout, "runtime_cxx: %d%% passed\n", 100);
  return 0;
}
