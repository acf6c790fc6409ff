#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "common/result.hpp"
#include "installer_context/config_location.hpp"
#include "installer_context/settings.hpp"

namespace velnora {

// The installer's one piece of shared state: the product library behind one lock.
//
// The lock has a broken flag. A task that stops (ends with a stop error) while it
// holds the lock breaks it for good: every later lock() answers the stop
// "Failed to acquire lock!" until the program restarts. Changes made through
// Lock break it by themselves when they fail; other stops under the lock go
// through Lock::stop().
//
// Adding a product under the lock:
//   auto lock = context.lock();
//   if (!lock) return std::move(lock).error();         // "Failed to acquire lock!"
//   if (Status added = lock->add_product(key, name, folder, image, tag, size, specs,
//                                        description, release_date);
//       !added)
//     return added;                                     // a stop; the lock is broken now
class InstallerContext {
 public:
  static constexpr const char* kLockBroken = "Failed to acquire lock!";

  explicit InstallerContext(Settings settings, ConfigLocation location = {});
  InstallerContext(const InstallerContext&) = delete;
  InstallerContext& operator=(const InstallerContext&) = delete;

  // Where config.json and the folder "tmp" are: the executable's folder.
  const ConfigLocation& location() const { return location_; }

  // Exclusive access to the library while it lives; released at the end of its scope.
  class Lock {
   public:
    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&&) = delete;
    ~Lock();

    Settings& settings() { return context_->settings_; }
    const Settings& settings() const { return context_->settings_; }

    // The changes of Settings, made through config.json at the context's
    // location. A failure is a stop: the lock is broken and the error answered;
    // but a failure to take the lock of the other processes on config.json, which
    // leaves file and record as they were, is answered without breaking it.
    Status set_install_path(const std::string& product_key, const std::string& new_install_path);
    Status remove_product(const std::string& product_key);
    Status add_product(const std::string& product_key, const std::string& product_name,
                       const std::filesystem::path& install_path,
                       const std::filesystem::path& image_path, const std::string& tag,
                       const std::string& size, const std::string& specs,
                       const std::string& description, const std::string& release_date);

    // The holder's task stops with `reason`: breaks the lock for good and hands the
    // reason back for the task to answer.
    Error stop(Error reason);

   private:
    friend class InstallerContext;
    Lock(InstallerContext& context, std::unique_lock<std::mutex> guard);
    Status checked(Status status);

    InstallerContext* context_;
    std::unique_lock<std::mutex> guard_;
    int exceptions_at_start_;
  };

  // Waits for the lock (blocking the calling thread). A broken lock answers the
  // stop "Failed to acquire lock!".
  Result<Lock> lock();
  bool broken() const { return broken_.load(); }

  // A copy of the library in memory, taken under the lock also when it is broken
  // (a stopped change leaves the record as it was): for checks that must not go
  // blind, such as what a deletion would take.
  ProductLibrary library_copy();

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  Settings settings_;
  ConfigLocation location_;
};

}  // namespace velnora
