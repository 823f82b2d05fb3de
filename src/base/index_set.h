#pragma once
// Sets of small indexes with constant-time membership and insertion order.
#include <algorithm>
#include <vector>

// A set of small non-negative indexes: membership bits plus the members in the order added.
// The all-ones value of T stands for "no index" and is never a member.
template <typename T>
struct IndexSet {
  std::vector<bool> bits;
  std::vector<T> members;

  // An empty set.
  IndexSet() = default;
  // A copy of both the bits (same length) and the members.
  IndexSet(IndexSet const &) = default;
  IndexSet(IndexSet &&) noexcept = default;
  IndexSet &operator=(IndexSet const &) = default;
  IndexSet &operator=(IndexSet &&) noexcept = default;
  ~IndexSet() = default;

  // Adds `index` when `on`, removes it otherwise; the all-ones index is ignored.
  void set(T index, bool on)
  {
    if (index == T(-1)) return;
    if (size_t(index) < bits.size()) {
      if (on) {
        if (!bits[index]) {
          bits[index] = true;
          members.push_back(index);
        }
      }
      else if (bits[index]) {
        bits[index] = false;
        auto it = std::find(members.begin(), members.end(), index);
        if (it != members.end()) members.erase(it);
      }
      return;
    }
    if (!on) return;
    bits.resize(std::max(bits.size() * 2, size_t(index) + 1), false);
    bits[index] = true;
    members.push_back(index);
  }

  // Removes every member, keeping the bit vector's length.
  void clear()
  {
    members.clear();
    std::fill(bits.begin(), bits.end(), false);
  }

  // True when `index` is a member.
  bool has(T index) const { return size_t(index) < bits.size() && bits[index]; }
  // The number of members.
  size_t size() const { return members.size(); }
  // True when there are no members.
  bool empty() const { return members.empty(); }
  // The members in insertion order.
  auto begin() const { return members.begin(); }
  auto end() const { return members.end(); }
};
