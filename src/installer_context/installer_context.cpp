/*
 * Guards the settings with one mutex and a flag that nothing here clears once it is set. lock()
 * hands out a Lock that owns the mutex until it ends. Changes go through it to Settings, and
 * checked() sets the flag when one stops; the destructor does so when an exception unwinds the
 * holder. library_copy() takes the mutex but ignores the flag.
 */
#include "installer_context/installer_context.hpp"

#include <exception>

#include "installer_context/config_lock.hpp"

namespace velnora {

InstallerContext::InstallerContext(Settings settings, ConfigLocation location)
    : settings_(std::move(settings)), location_(std::move(location)) {}

Result<InstallerContext::Lock> InstallerContext::lock() {
  std::unique_lock guard(mutex_);
  // Tested only with the mutex held, so a task that waited while the holder stopped still sees the
  // flag.
  if (broken_) return make_error(kLockBroken);
  return Lock(*this, std::move(guard));
}

ProductLibrary InstallerContext::library_copy() {
  std::lock_guard guard(mutex_);
  return settings_.product_library;
}

InstallerContext::Lock::Lock(InstallerContext& context, std::unique_lock<std::mutex> guard)
    : context_(&context),
      guard_(std::move(guard)),
      exceptions_at_start_(std::uncaught_exceptions()) {}

// The moved-from guard owns no mutex, so the old object's destructor leaves the flag alone.
InstallerContext::Lock::Lock(Lock&& other) noexcept
    : context_(other.context_),
      guard_(std::move(other.guard_)),
      exceptions_at_start_(other.exceptions_at_start_) {}

// Counts are compared so that a Lock taken while an exception is already unwinding (1 at the
// start, 1 at the end) does not break the lock. guard_ is destroyed after this body, so the flag
// is set before the mutex is released.
InstallerContext::Lock::~Lock() {
  // A holder that unwinds by an exception ends abnormally as well.
  if (guard_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_)
    context_->broken_ = true;
}

Error InstallerContext::Lock::stop(Error reason) {
  context_->broken_ = true;
  return reason;
}

// So a config.json that is not a regular file breaks the lock, while "Failed to lock config file:
// ..." does not.
Status InstallerContext::Lock::checked(Status status) {
  // Not having the other processes' lock changed nothing: that call fails alone.
  if (!status && !ConfigLock::is_lock_failure(status.error())) return stop(status.error());
  return status;
}

Status InstallerContext::Lock::set_install_path(const std::string& product_key,
                                                const std::string& new_install_path) {
  return checked(settings().set_install_path(product_key, new_install_path, context_->location_));
}

Status InstallerContext::Lock::remove_product(const std::string& product_key) {
  return checked(settings().remove_product(product_key, context_->location_));
}

Status InstallerContext::Lock::add_product(const std::string& product_key,
                                           const std::string& product_name,
                                           const std::filesystem::path& install_path,
                                           const std::filesystem::path& image_path,
                                           const std::string& tag, const std::string& size,
                                           const std::string& specs, const std::string& description,
                                           const std::string& release_date) {
  return checked(settings().add_product(product_key, product_name, install_path, image_path, tag,
                                        size, specs, description, release_date,
                                        context_->location_));
}

}  // namespace velnora
