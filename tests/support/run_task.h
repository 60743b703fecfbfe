#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <utility>

// Runs a task to its end in a nested event loop and gives its result, rethrowing what it
// threw. QCoro::waitFor alone never returns when the task throws.
template <typename T>
T runTask(QCoro::Task<T> task)
{
    std::exception_ptr error;
    std::optional<T> result;
    QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr& e, std::optional<T>& r) -> QCoro::Task<> {
        try {
            r.emplace(co_await std::move(t));
        } catch (...) {
            e = std::current_exception();
        }
    }(std::move(task), error, result));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void runTask(QCoro::Task<> task)
{
    std::exception_ptr error;
    QCoro::waitFor([](QCoro::Task<> t, std::exception_ptr& e) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            e = std::current_exception();
        }
    }(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
}
