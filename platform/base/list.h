// Norve, the intrusive doubly linked list of the framework's records. It owns nothing and takes no lock.
#pragma once

#include <cstddef>

namespace kandrel {

// The base of every element. Both links are null while the element is in no list.
struct NorveNode {
  NorveNode* next = nullptr;
  NorveNode* prev = nullptr;

  bool linked() const { return next != nullptr; }

  // Does nothing when the element is in no list.
  void unlink() {
    if (!linked()) return;
    next->prev = prev;
    prev->next = next;
    next = prev = nullptr;
  }

  void link_before(NorveNode& successor) {
    next = &successor;
    prev = successor.prev;
    prev->next = next->prev = this;
  }
};

// The head points to itself when the list is empty, so a list in a zero-filled block must be constructed.
template <typename T>
class Norve {
 public:
  // Reads one element ahead: a loop may unlink or free the element that it is visiting.
  class Iterator {
   public:
    explicit Iterator(NorveNode* node) : node_(node), ahead_(node->next) {}
    T& operator*() const { return *static_cast<T*>(node_); }
    Iterator& operator++() { return *this = Iterator(ahead_); }
    bool operator==(const Iterator& other) const { return node_ == other.node_; }

   private:
    NorveNode* node_;
    NorveNode* ahead_;
  };

  constexpr Norve() : head_{&head_, &head_} {}
  Norve(const Norve&) = delete;
  Norve& operator=(const Norve&) = delete;

  Iterator begin() const { return Iterator(head_.next); }
  Iterator end() const { return Iterator(head_.prev->next); }

  bool empty() const { return head_.next == &head_; }

  // Null when the list is empty.
  T* front() const { return element(head_.next); }
  T* back() const { return element(head_.prev); }

  // Null at either end.
  T* after(const T& item) const { return element(item.NorveNode::next); }
  T* before(const T& item) const { return element(item.NorveNode::prev); }

  void push_back(T& item) { item.link_before(head_); }
  void push_front(T& item) { item.link_before(*head_.next); }

  // Null when the list is empty.
  T* pop_front() {
    T* first = front();
    if (first != nullptr) first->unlink();
    return first;
  }

  // The first element that `matches`, or null.
  template <typename Predicate>
  T* find_if(Predicate matches) const {
    for (T& item : *this) {
      if (matches(item)) return &item;
    }
    return nullptr;
  }

  // Walks the list.
  size_t size() const {
    size_t count = 0;
    for (const NorveNode* node = head_.next; node != &head_; node = node->next) ++count;
    return count;
  }

 private:
  T* element(NorveNode* node) const { return node == &head_ ? nullptr : static_cast<T*>(node); }

  NorveNode head_;
};

}  // namespace kandrel
