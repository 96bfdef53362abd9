// The host's callable as entry_point hands it to an algorithm: the host's
// context address and its table of operations, borrowed for the call.
//
// The plug-in never looks into the pair. An algorithm that knows the host's
// table type calls the host through invoke(), which is noexcept: whatever the
// host's code throws ends the process (std::terminate, then abort) instead of
// unwinding into the algorithm, where entry_point would take it for a failure
// of the library and contain it.
#pragma once

#include <utility>

namespace vumo {

class HostCallback {
 public:
  constexpr HostCallback() noexcept = default;
  constexpr HostCallback(void* context, const void* operations) noexcept
      : context_(context), operations_(operations) {}

  constexpr void* context() const noexcept { return context_; }
  constexpr const void* operations() const noexcept { return operations_; }

  // Runs call(context, operations) with the table seen as `const Operations&`
  // and returns what it returns. For example, with a host table
  //   struct Ops { void (*report)(void* context, uint64_t value); };
  // an algorithm writes
  //   callback.invoke<Ops>([&](void* ctx, const Ops& ops) { ops.report(ctx, 42); });
  template <class Operations, class Call>
  decltype(auto) invoke(Call&& call) const noexcept {
    return std::forward<Call>(call)(context_, *static_cast<const Operations*>(operations_));
  }

 private:
  void* context_ = nullptr;
  const void* operations_ = nullptr;
};

}  // namespace vumo
