// vumo::HashSet and vumo::HashMap: small open-addressing hash tables on
// vumo::Allocator, header-only so that every line of them is compiled into
// (and metered in) the code that uses them. std::unordered_* is no substitute:
// its rehash policy lives in libstdc++.so.
//
// Linear probing over a power-of-two slot array with a separate occupancy
// byte per slot, at most 3/4 full; erasure shifts later entries back, so
// there are no tombstones. The hash functor is a parameter: vumo::Hash is the
// default, and keyed hashers (for example one seeded per instance) plug in
// the same way. Iteration order is slot order: it depends on the hash and on
// the insertion history, and nothing should rely on it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vumo/allocator.h"
#include "vumo/containers.h"

namespace vumo {

// A multiply-xorshift finaliser (SplitMix64's): every input bit affects every
// output bit, so consecutive integers land in unrelated slots.
constexpr uint64_t mix64(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The default hash: mixed integers, and FNV-1a of the bytes (then mixed) for
// text. String and std::string_view of the same text hash alike.
template <class T>
struct Hash;

template <std::integral T>
struct Hash<T> {
  std::size_t operator()(T value) const noexcept {
    return static_cast<std::size_t>(mix64(static_cast<uint64_t>(value)));
  }
};

template <>
struct Hash<std::string_view> {
  std::size_t operator()(std::string_view text) const noexcept {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return static_cast<std::size_t>(mix64(h ^ text.size()));
  }
};

template <>
struct Hash<String> {
  std::size_t operator()(const String& text) const noexcept {
    return Hash<std::string_view>()(std::string_view(text));
  }
};

template <class K, class V>
struct HashMapEntry {
  K key;
  V value;
};

namespace detail {

struct SetKeyOf {
  template <class K>
  const K& operator()(const K& entry) const noexcept {
    return entry;
  }
};

struct MapKeyOf {
  template <class K, class V>
  const K& operator()(const HashMapEntry<K, V>& entry) const noexcept {
    return entry.key;
  }
};

// The table shared by HashSet (Entry = K) and HashMap (Entry = HashMapEntry).
template <class Entry, class Key, class KeyOf, class H, class Eq>
class OpenTable {
  static_assert(std::is_nothrow_move_constructible_v<Entry>,
                "entries move between slots when the table grows");

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entry*;
    using reference = const Entry&;

    const_iterator() = default;
    reference operator*() const { return table_->slots_[index_]; }
    pointer operator->() const { return &table_->slots_[index_]; }
    const_iterator& operator++() {
      index_ = table_->next_used(index_ + 1);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.index_ == b.index_;
    }

   private:
    friend class OpenTable;
    const_iterator(const OpenTable* table, std::size_t index) : table_(table), index_(index) {}
    const OpenTable* table_ = nullptr;
    std::size_t index_ = 0;
  };

  OpenTable() = default;
  explicit OpenTable(H hash, Eq equal = Eq()) : hash_(std::move(hash)), equal_(std::move(equal)) {}

  OpenTable(const OpenTable& other) : hash_(other.hash_), equal_(other.equal_) {
    if (other.size_ == 0) return;
    OpenTable copy(hash_, equal_);
    copy.allocate_slots(other.capacity_);
    for (const Entry& entry : other) copy.place(copy.probe_free(KeyOf()(entry)), entry);
    swap(copy);
  }
  OpenTable(OpenTable&& other) noexcept
      : hash_(std::move(other.hash_)), equal_(std::move(other.equal_)) {
    steal(other);
  }
  OpenTable& operator=(const OpenTable& other) {
    if (this != &other) {
      OpenTable copy(other);
      swap(copy);
    }
    return *this;
  }
  OpenTable& operator=(OpenTable&& other) noexcept {
    if (this != &other) {
      release_all();
      hash_ = std::move(other.hash_);
      equal_ = std::move(other.equal_);
      steal(other);
    }
    return *this;
  }
  ~OpenTable() { release_all(); }

  void swap(OpenTable& other) noexcept {
    using std::swap;
    swap(slots_, other.slots_);
    swap(used_, other.used_);
    swap(capacity_, other.capacity_);
    swap(size_, other.size_);
    swap(hash_, other.hash_);
    swap(equal_, other.equal_);
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Number of slots; the table holds at most 3/4 of it.
  std::size_t capacity() const noexcept { return capacity_; }
  const H& hash_function() const noexcept { return hash_; }

  const_iterator begin() const { return const_iterator(this, next_used(0)); }
  const_iterator end() const { return const_iterator(this, capacity_); }

  bool contains(const Key& key) const { return find_index(key) != capacity_; }

  // Room for `count` entries without growing.
  void reserve(std::size_t count) {
    const std::size_t wanted = slots_for(count);
    if (wanted > capacity_) rehash(wanted);
  }

  void clear() noexcept {
    for (std::size_t i = 0; i < capacity_; ++i) {
      if (used_[i]) {
        slots_[i].~Entry();
        used_[i] = 0;
      }
    }
    size_ = 0;
  }

  bool erase(const Key& key) {
    std::size_t hole = find_index(key);
    if (hole == capacity_) return false;
    slots_[hole].~Entry();
    used_[hole] = 0;
    --size_;
    // Backward shift: move each later entry of the run into the hole when the
    // hole lies on its probe path, so lookups never stop early.
    const std::size_t mask = capacity_ - 1;
    for (std::size_t i = (hole + 1) & mask; used_[i]; i = (i + 1) & mask) {
      const std::size_t home = home_of(KeyOf()(slots_[i]));
      if (((i - home) & mask) >= ((i - hole) & mask)) {
        new (&slots_[hole]) Entry(std::move(slots_[i]));
        used_[hole] = 1;
        slots_[i].~Entry();
        used_[i] = 0;
        hole = i;
      }
    }
    return true;
  }

 protected:
  // The slot holding `key`, or capacity_ when absent.
  std::size_t find_index(const Key& key) const {
    if (size_ == 0) return capacity_;
    const std::size_t mask = capacity_ - 1;
    for (std::size_t i = home_of(key);; i = (i + 1) & mask) {
      if (!used_[i]) return capacity_;
      if (equal_(KeyOf()(slots_[i]), key)) return i;
    }
  }

  // The slot of `key` and false when present; otherwise the entry made by
  // `make(slot_address)` is placed and its slot returned with true.
  template <class Make>
  std::pair<std::size_t, bool> find_or_place(const Key& key, Make&& make) {
    const std::size_t found = find_index(key);
    if (found != capacity_) return {found, false};
    if (slots_for(size_ + 1) > capacity_) rehash(capacity_ == 0 ? kMinSlots : capacity_ * 2);
    const std::size_t slot = probe_free(key);
    make(static_cast<void*>(&slots_[slot]));
    used_[slot] = 1;
    ++size_;
    return {slot, true};
  }

  Entry& slot_at(std::size_t index) { return slots_[index]; }
  const Entry& slot_at(std::size_t index) const { return slots_[index]; }

 private:
  static constexpr std::size_t kMinSlots = 16;

  // The smallest power-of-two slot count that keeps `count` entries at most
  // 3/4 full.
  static std::size_t slots_for(std::size_t count) {
    if (count == 0) return 0;
    if (count > (std::numeric_limits<std::size_t>::max() / 8)) raise_failure("capacity overflow");
    std::size_t slots = kMinSlots;
    while (slots / 4 * 3 < count) slots *= 2;
    return slots;
  }

  std::size_t home_of(const Key& key) const {
    return static_cast<std::size_t>(hash_(key)) & (capacity_ - 1);
  }

  std::size_t next_used(std::size_t index) const {
    while (index < capacity_ && !used_[index]) ++index;
    return index;
  }

  std::size_t probe_free(const Key& key) const {
    const std::size_t mask = capacity_ - 1;
    std::size_t i = home_of(key);
    while (used_[i]) i = (i + 1) & mask;
    return i;
  }

  template <class E>
  void place(std::size_t slot, E&& entry) {
    new (&slots_[slot]) Entry(std::forward<E>(entry));
    used_[slot] = 1;
    ++size_;
  }

  void allocate_slots(std::size_t count) {
    // Slots first: only their size can overflow, and nothing is held yet.
    Entry* slots = Allocator<Entry>().allocate(count);
    used_ = Allocator<uint8_t>().allocate_zeroed(count);
    slots_ = slots;
    capacity_ = count;
  }

  void rehash(std::size_t count) {
    Entry* old_slots = slots_;
    uint8_t* old_used = used_;
    const std::size_t old_capacity = capacity_;
    allocate_slots(count);
    size_ = 0;
    for (std::size_t i = 0; i < old_capacity; ++i) {
      if (!old_used[i]) continue;
      place(probe_free(KeyOf()(old_slots[i])), std::move(old_slots[i]));
      old_slots[i].~Entry();
    }
    free_slots(old_slots, old_used, old_capacity);
  }

  static void free_slots(Entry* slots, uint8_t* used, std::size_t count) noexcept {
    if (count == 0) return;
    Allocator<Entry>().deallocate(slots, count);
    Allocator<uint8_t>().deallocate(used, count);
  }

  void release_all() noexcept {
    clear();
    free_slots(slots_, used_, capacity_);
    slots_ = nullptr;
    used_ = nullptr;
    capacity_ = 0;
  }

  void steal(OpenTable& other) noexcept {
    slots_ = std::exchange(other.slots_, nullptr);
    used_ = std::exchange(other.used_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
  }

  Entry* slots_ = nullptr;
  uint8_t* used_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  [[no_unique_address]] H hash_{};
  [[no_unique_address]] Eq equal_{};
};

}  // namespace detail

template <class K, class H = Hash<K>, class Eq = std::equal_to<K>>
class HashSet : public detail::OpenTable<K, K, detail::SetKeyOf, H, Eq> {
  using Base = detail::OpenTable<K, K, detail::SetKeyOf, H, Eq>;

 public:
  using Base::Base;

  // False when the key was already present.
  bool insert(const K& key) {
    return this->find_or_place(key, [&](void* at) { new (at) K(key); }).second;
  }
  bool insert(K&& key) {
    return this->find_or_place(key, [&](void* at) { new (at) K(std::move(key)); }).second;
  }
};

template <class K, class V, class H = Hash<K>, class Eq = std::equal_to<K>>
class HashMap : public detail::OpenTable<HashMapEntry<K, V>, K, detail::MapKeyOf, H, Eq> {
  using Base = detail::OpenTable<HashMapEntry<K, V>, K, detail::MapKeyOf, H, Eq>;

 public:
  using Entry = HashMapEntry<K, V>;
  using Base::Base;

  // The value of `key`, made from `args` only when the key is new; the flag
  // tells whether it was.
  template <class... Args>
  std::pair<V*, bool> try_emplace(const K& key, Args&&... args) {
    const auto [slot, placed] = this->find_or_place(
        key, [&](void* at) { new (at) Entry{key, V(std::forward<Args>(args)...)}; });
    return {&this->slot_at(slot).value, placed};
  }

  // Sets the value of `key`, replacing an existing one; true when new.
  template <class U>
  bool insert_or_assign(const K& key, U&& value) {
    auto [held, placed] = try_emplace(key, std::forward<U>(value));
    if (!placed) *held = std::forward<U>(value);
    return placed;
  }

  V& operator[](const K& key) { return *try_emplace(key).first; }

  V* find(const K& key) {
    const std::size_t slot = this->find_index(key);
    return slot == this->capacity() ? nullptr : &this->slot_at(slot).value;
  }
  const V* find(const K& key) const {
    const std::size_t slot = this->find_index(key);
    return slot == this->capacity() ? nullptr : &this->slot_at(slot).value;
  }
};

}  // namespace vumo
