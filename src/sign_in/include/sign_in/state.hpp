#pragma once
// The managed state of the sign-in: one permit, only ever try-acquired, so a
// second sign-in fails at once instead of queueing.
#include "runtime/fair_lock.hpp"

namespace sign_in {

struct SignInState {
    rt::OnePermit sign_in_lock;
};

}  // namespace sign_in
