// What a stand-in for a device is written against.
#pragma once

#include <kandrel/status.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "host/link/journal.h"
#include "host/link/settings.h"

namespace kandrel::host {

// One call as the driver sees it. What the driver reads through `bytes`, `text` and `input` is journalled.
class Call {
 public:
  Call(uint32_t method, std::span<const uint32_t> words, JournalEntry* entry)
      : method_(method), words_(words), entry_(entry) {}

  uint32_t method() const { return method_; }
  size_t word_count() const { return words_.size(); }

  // A word that the caller did not send reads as 0.
  uint32_t word(size_t index) const { return index < words_.size() ? words_[index] : 0; }
  int32_t signed_word(size_t index) const { return static_cast<int32_t>(word(index)); }
  uint64_t two_words(size_t index) const { return word(index) | uint64_t{word(index + 1)} << 32; }

  template <typename T>
  T* pointer(size_t index) const {
    return reinterpret_cast<T*>(word(index));
  }

  // Empty for a null pointer.
  std::span<const uint8_t> bytes(size_t index, size_t length) const {
    const auto* data = pointer<const uint8_t>(index);
    if (data == nullptr) return {};
    if (entry_ != nullptr) entry_->inputs[index].assign(data, data + length);
    return {data, length};
  }

  // A text whose length is the next word.
  std::string_view text(size_t index) const {
    const auto characters = bytes(index, word(index + 1));
    return {reinterpret_cast<const char*>(characters.data()), characters.size()};
  }

  // A copy of the record behind a word; empty for a null pointer.
  template <typename T>
  std::optional<T> input(size_t index) const {
    const auto source = bytes(index, sizeof(T));
    if (source.empty()) return std::nullopt;
    T record;
    std::memcpy(&record, source.data(), sizeof(T));
    return record;
  }

  // As `input`, for a record whose size is the next word; empty when that is another.
  template <typename T>
  std::optional<T> sized_input(size_t index) const {
    return word(index + 1) == sizeof(T) ? input<T>(index) : std::nullopt;
  }

  // Stores the record behind a word, and answers the call's result: OBU_EBADARG for a null pointer.
  template <typename T>
  int32_t output(size_t index, const T& record) const {
    void* target = pointer<void>(index);
    if (target == nullptr) return OBU_EBADARG;
    std::memcpy(target, &record, sizeof(T));
    return OBU_SUCCESS;
  }

 private:
  uint32_t method_;
  std::span<const uint32_t> words_;
  JournalEntry* entry_;
};

// One object serves all the handles of a device, on the callers' threads, and is never destroyed. It does its
// own locking, and never logs through the shell.
class Driver {
 public:
  // An unknown method answers OBU_EREFUSED.
  virtual int32_t invoke(const Call& call) = 0;

 protected:
  ~Driver() = default;
};

// The one object of a stand-in, made on first use.
template <typename StandIn>
StandIn& instance_of() {
  static StandIn& instance = *new StandIn;
  return instance;
}

// The settings of this process. They are complete before the shell starts; a unit test edits them in place.
inline LaunchSettings& settings() { return instance_of<LaunchSettings>(); }

}  // namespace kandrel::host
