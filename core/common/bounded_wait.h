#pragma once

#include <qcorotask.h>

#include <vector>

// Waits for tasks already started, but never longer than `ms` on the current TimerSource:
// for steps that must not hold the user up when an outside program or server hangs. True
// when every task finished in time; the others run on afterwards. Each task must catch its
// own failures.
QCoro::Task<bool> awaitAllWithin(std::vector<QCoro::Task<>> tasks, int ms);
