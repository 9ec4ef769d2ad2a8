// Shared state: at most one object per type, each behind a mutex that is
// poisoned for the rest of the run when a command fails abnormally (an
// exception escapes it) while holding the lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "util/result.hpp"

namespace shell {

inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

template <class T>
class PoisonMutex {
public:
    template <class... A>
    explicit PoisonMutex(A&&... a) : value_(std::forward<A>(a)...) {}

    class Guard {
    public:
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)), unwinding_(o.unwinding_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (!m_) return;
            if (std::uncaught_exceptions() > unwinding_) m_->poisoned_.store(true);
            m_->mu_.unlock();
        }
        T& operator*() const { return m_->value_; }
        T* operator->() const { return &m_->value_; }

    private:
        friend class PoisonMutex;
        explicit Guard(PoisonMutex* m) : m_(m), unwinding_(std::uncaught_exceptions()) {}
        PoisonMutex* m_;
        int unwinding_;
    };

    // The guard, or nothing when the lock is poisoned.
    std::optional<Guard> lock() {
        mu_.lock();
        if (poisoned_.load()) {
            mu_.unlock();
            return std::nullopt;
        }
        return Guard(this);
    }

    // The guard, or the poisoned-lock error text.
    util::Result<Guard> lock_or_error() {
        auto g = lock();
        if (!g) return util::err(kPoisoned);
        return std::move(*g);
    }

    bool poisoned() const { return poisoned_.load(); }

private:
    std::mutex mu_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

// Objects registered once before the event loop and looked up by type.
class StateRegistry {
public:
    // Returns false when an object of that type is already registered.
    template <class T>
    bool manage(std::shared_ptr<T> obj) {
        return objects_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(obj))).second;
    }
    template <class T>
    T* try_get() const {
        auto it = objects_.find(std::type_index(typeid(T)));
        return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace shell
