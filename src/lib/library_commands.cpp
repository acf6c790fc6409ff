#include "lib/library_commands.hpp"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "installer_context/os_error.hpp"
#include "platform/folder_removal.hpp"
#include "platform/platform.hpp"

namespace velnora {
namespace {

namespace fs = std::filesystem;

// "L", "L/" and "L/." all name L itself: a link named so is never followed.
std::string without_trailing_dots(std::string path) {
  for (;;) {
    if (path.size() > 1 && path.back() == '/')
      path.pop_back();
    else if (path.size() > 1 && path.ends_with("/."))
      path.pop_back();
    else
      return path;
  }
}

// Removing the entry alone is the way on that always works: while the folder named is there, the
// page offers no reconnecting.
Error nothing_deleted(const std::string& why) {
  return make_error("Nothing was deleted: " + why +
                    ". The product stays in the library; remove it without its files.");
}

Error refusal(const std::string& install_path, const std::string& why) {
  return nothing_deleted("\"" + install_path + "\" " + why);
}

// config.json and each link on the way from it to the library file, the file last.
std::vector<fs::path> library_file_chain(const fs::path& config) {
  std::vector<fs::path> chain{config};
  // The system's own limit on links followed in one path.
  for (int links = 0; links < 40; ++links) {
    std::error_code error;
    const fs::path target = fs::read_symlink(chain.back(), error);
    if (error) break;
    // Joined as written: the system resolves any ".." after a link the way it does.
    chain.push_back(chain.back().parent_path() / target);
  }
  return chain;
}

// Every product but `product_key`, from the library in memory and from config.json as it is
// now (when it can be read), so none is missed.
std::vector<InstalledProduct> other_products(InstallerContext& state,
                                             const std::string& product_key) {
  std::vector<InstalledProduct> others;
  auto add = [&](const ProductLibrary& library) {
    for (const auto& [key, product] : library)
      if (key != product_key) others.push_back(product);
  };
  add(state.library_copy());
  if (auto stored = Settings::load(state.location())) add(stored->product_library);
  return others;
}

// The folders that removing a product with its files leaves whole, each with every folder
// above it, and why; a folder kept for several reasons tells the first.
class KeptFolders {
 public:
  KeptFolders(const fs::path& app_folder, const std::vector<InstalledProduct>& others) {
    for (const fs::path& home : platform::home_folders())
      keep(home, "is or holds your home folder");
    keep(app_folder, "is or holds this application's own folder (\"" + app_folder.string() + "\")");
    // config.json may lead through links to a file elsewhere: losing any of them loses the
    // library.
    const std::vector<fs::path> chain = library_file_chain(app_folder / "config.json");
    std::error_code ignored;
    keep(chain.back().parent_path(), "is or holds this application's library file (\"" +
                                         fs::weakly_canonical(chain.back(), ignored).string() +
                                         "\")");
    for (std::size_t i = 1; i + 1 < chain.size(); ++i)
      keep(chain[i].parent_path(), "is or holds \"" + chain[i].lexically_normal().string() +
                                       "\", a link on the way to this application's library file");
    const fs::path covers = app_folder / "tmp";
    keep(covers,
         "is or holds this application's folder of cover images (\"" + covers.string() + "\")");
    for (const InstalledProduct& other : others) {
      if (!other.install_path.empty())
        keep(other.install_path,
             "is or holds the folder of another installed product, \"" + other.product_name + "\"");
      if (!other.image_path.empty())
        keep(fs::path(other.image_path).parent_path(),
             "is or holds the cover image of another installed product, \"" + other.product_name +
                 "\"");
    }
  }

  // Why `folder` stays, or null.
  const std::string* why_kept(const platform::FileIdentity& folder) const {
    auto mark = marks_.mark_of(folder);
    return mark ? &reasons_[*mark] : nullptr;
  }
  const std::string& why(std::size_t mark) const { return reasons_[mark]; }
  const platform::MarkedFolders& folders() const { return marks_; }

 private:
  void keep(const fs::path& folder, std::string why) {
    marks_.mark_way_to(folder, reasons_.size());
    reasons_.push_back(std::move(why));
  }

  platform::MarkedFolders marks_;
  std::vector<std::string> reasons_;
};

// At most a few hundred bytes of `path`: its start and its end with "…" between, each cut
// where a UTF-8 sequence begins, so that an item left deep in a tree does not fill the answer.
std::string shortened(const std::string& path) {
  constexpr std::size_t kStart = 100;
  constexpr std::size_t kEnd = 150;
  if (path.size() <= kStart + kEnd + 3) return path;
  const auto continues = [&](std::size_t at) {
    return (static_cast<unsigned char>(path[at]) & 0xC0) == 0x80;
  };
  // A sequence is at most four bytes long: text that is not UTF-8 is cut at most three bytes
  // further.
  std::size_t start = kStart;
  for (int back = 0; back < 3 && continues(start); ++back) --start;
  std::size_t end = path.size() - kEnd;
  for (int on = 0; on < 3 && continues(end); ++on) ++end;
  return path.substr(0, start) + "\u2026" + path.substr(end);
}

// "1 item in "P" was left, "P/x": REASON." or "N items in "P" were left, the first "P/x":
// REASON."; then the first folder kept and the first mount point left, where the first item is
// not that; then what would let a new removal finish.
Error partly_deleted(const std::string& install_path, const platform::RemovalOutcome& outcome,
                     const KeptFolders& kept) {
  const auto quoted = [](const std::string& path) { return "\"" + shortened(path) + "\""; };
  const std::string mount_left = "is a mount point and was left with what is mounted on it";
  const auto kept_left = [&](const platform::LeftItem& item) {
    return kept.why(*item.mark) + ", and was left with what it holds";
  };
  const platform::LeftItem& first = *outcome.first;
  std::string text = "Not everything was deleted: " + std::to_string(outcome.left) +
                     (outcome.left == 1 ? " item in \"" : " items in \"") + install_path +
                     (outcome.left == 1 ? "\" was left, " : "\" were left, the first ") +
                     quoted(first.path) + ": " +
                     (first.mark               ? "it " + kept_left(first)
                      : first.is_mount_point() ? "it " + mount_left
                                               : os_error(first.error)) +
                     ".";
  if (outcome.first_marked && !first.mark)
    text += " " + quoted(outcome.first_marked->path) + " " + kept_left(*outcome.first_marked) + ".";
  if (outcome.first_mount && !first.is_mount_point())
    text += " " + quoted(*outcome.first_mount) + " " + mount_left + ".";
  // Removing again as things are would be refused for the kept folder now inside, and would
  // leave the mount point again.
  std::vector<std::string> steps;
  if (outcome.first_marked)
    steps.push_back("move " + quoted(outcome.first_marked->path) + " out of the product's folder");
  if (outcome.first_mount) steps.push_back("unmount " + quoted(*outcome.first_mount));
  std::string advice;
  for (std::size_t i = 0; i < steps.size(); ++i)
    advice += steps[i] + (i + 1 < steps.size() ? ", " : " and ");
  return make_error(text + " The product stays in the library; " + advice +
                    "remove it again, or remove it without its files.");
}

// A product folder that is a link is most often one moved to another disk with a link left in
// its place: neither the link (the files would stay) nor where it leads (past the folder named)
// is deleted. Where the link leads to a folder, the page offers no reconnecting until the link
// is gone; the folder is named resolved, as a folder picker would give it. Reconnecting to a
// folder that is kept would only lead to a refusal: that is said instead.
Error link_refusal(const std::string& install_path, const std::string& named,
                   const std::string& target, const KeptFolders& kept) {
  const std::string link = "\"" + install_path + "\" is a link to \"" + target + "\"";
  std::error_code error;
  const fs::path folder = fs::canonical(named, error);
  if (error || !fs::is_directory(folder, error))
    return nothing_deleted(link + ", which leads to no folder");
  const platform::FolderOpening there = platform::open_for_removal(folder.string());
  if (there.folder)
    if (const std::string* why = kept.why_kept(there.folder->identity()))
      return nothing_deleted(link + ", and \"" + folder.string() + "\" " + *why);
  return make_error("Nothing was deleted: " + link +
                    ". The product stays in the library; remove it without its files, or delete "
                    "the link, reconnect the product to \"" +
                    folder.string() + "\" and remove it again.");
}

// Deletes the folder `install_path` with everything in it, unless it is or holds a folder that
// must stay. An error when anything that should have gone stayed; nothing when there is no
// folder there.
Status delete_folder(InstallerContext& state, const std::string& install_path,
                     const std::string& product_key) {
  const std::string named = without_trailing_dots(install_path);
  platform::FolderOpening opened = platform::open_for_removal(named);
  if (opened.error == ENAMETOOLONG)
    return nothing_deleted("the folder's path is longer than the system allows: " +
                           os_error(opened.error));
  if (opened.error) return refusal(install_path, "could not be opened: " + os_error(opened.error));
  if (!opened.folder && !opened.link) return {};

  auto app_folder = state.location().executable_folder();
  if (!app_folder) return std::move(app_folder).error();
  const KeptFolders kept(*app_folder, other_products(state, product_key));
  if (opened.link) return link_refusal(install_path, named, *opened.link, kept);
  if (const std::string* why = kept.why_kept(opened.folder->identity()))
    return refusal(install_path, *why);
  // A bind mount inside holds whatever it shows, wherever that is.
  for (const platform::FileIdentity& mounted : opened.folder->mounted_inside())
    if (const std::string* why = kept.why_kept(mounted)) return refusal(install_path, *why);

  platform::RemovalOutcome outcome = std::move(*opened.folder).remove(named, kept.folders());
  if (outcome.left) return partly_deleted(install_path, outcome, kept);
  return {};
}

}  // namespace

Result<std::string> get_library(InstallerContext& state) {
  auto lock = state.lock();
  if (!lock) return std::move(lock).error();
  return lock->settings().library_json();
}

Status change_install_path(InstallerContext& state, const ChangeInstallParams& params) {
  if (Status checked = platform::check_file_name(params.newInstallPath); !checked) return checked;
  auto lock = state.lock();
  if (!lock) return std::move(lock).error();
  return lock->set_install_path(params.productKey, params.newInstallPath);
}

Status delete_installation(InstallerContext& state, const DeleteParams& params) {
  if (Status checked = platform::check_file_name(params.installPath); !checked) return checked;
  if (params.delete_files) {
    // What could not be deleted keeps the entry, so that the user can try again.
    if (Status deleted = delete_folder(state, params.installPath, params.product_key); !deleted)
      return deleted;
  }
  auto lock = state.lock();
  if (!lock) return std::move(lock).error();
  return lock->remove_product(params.product_key);
}

}  // namespace velnora
