// An intrusive hash table over uthash, with its buckets on the rpc heap. An element has a member
// `UT_hash_handle hh` and holds its own key. The table owns no element and takes no lock.
#pragma once

#include <string_view>
#include <type_traits>

#include "platform/base/bounds.h"
#include "platform/kandrel_heap/heap.h"
#include "port/vuro.h"

#define HASH_NONFATAL_OOM 1
#define uthash_malloc(size) ::kandrel::rpc_malloc(size)
#define uthash_free(block, size) ::kandrel::rpc_free(block)
#define uthash_nonfatal_oom(element) (added = false)
#include <uthash.h>

namespace kandrel {

// The bytes of a key, where they lie: a text without its terminator, or a number or pointer itself.
class HashKey {
 public:
  static HashKey text(std::string_view key) { return {key.data(), key.size()}; }

  template <typename T>
  static HashKey value(const T& key) {
    static_assert(std::is_scalar_v<T>);
    return {&key, sizeof(T)};
  }

  const void* data;
  size_t size;
};

// Valid when zeroed. An empty table holds no memory.
template <typename T>
class HashTable {
 public:
  // In the order of insertion. Reads one element ahead: a loop may remove the element that it is visiting.
  class Iterator {
   public:
    explicit Iterator(T* element)
        : element_(element), ahead_(element != nullptr ? static_cast<T*>(element->hh.next) : nullptr) {}
    T& operator*() const { return *element_; }
    Iterator& operator++() { return *this = Iterator(ahead_); }
    bool operator==(const Iterator& other) const { return element_ == other.element_; }

   private:
    T* element_;
    T* ahead_;
  };

  constexpr HashTable() = default;
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  Iterator begin() const { return Iterator(head_); }
  Iterator end() const { return Iterator(nullptr); }

  bool empty() const { return head_ == nullptr; }

  // False when something has overwritten the table's own record.
  bool intact() const {
    if (head_ == nullptr) return true;
    const UT_hash_table* table = head_->hh.tbl;
    return table != nullptr && table->num_buckets != 0 && table->buckets != nullptr && table->tail != nullptr;
  }

  // Null when no element has that key.
  T* find(HashKey key) const {
    T* found = nullptr;
    HASH_FIND(hh, head_, key.data, key.size, found);
    return found;
  }

  // `key` lies in the element. Without memory, prints that in the name of `caller` and answers false.
  bool add(T& element, HashKey key, const char* caller) {
    bool added = true;
    T* const item = &element;
    HASH_ADD_KEYPTR(hh, head_, key.data, key.size, item);
    if (!added)
      vuro_printf("%s malloc failed while adding obj 0x%x to hash table\n", caller, address_of(item));
    return added;
  }

  // The element must be in this table.
  void remove(T& element) {
    T* const item = &element;
    HASH_DELETE(hh, head_, item);
  }

 private:
  T* head_ = nullptr;
};

}  // namespace kandrel
