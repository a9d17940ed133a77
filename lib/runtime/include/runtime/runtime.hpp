#pragma once
// Everything of the async run time.
#include "runtime/cancellation.hpp"
#include "runtime/deadlines.hpp"
#include "runtime/fair_lock.hpp"
#include "runtime/notifier.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/select.hpp"
#include "runtime/task.hpp"
#include "runtime/time.hpp"
