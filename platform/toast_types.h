#pragma once

// Why a desktop toast went away without being clicked.
enum class ToastCloseReason { timedOut, dismissed, unknown };
