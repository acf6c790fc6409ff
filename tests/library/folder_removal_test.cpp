// Removing a product with its files where folders meet in ways their paths do not show: bind
// mounts, a folder on the path swapped for a link while removals run, another product's folder
// moved in while one runs, links on the way to the library file, cover copies; and removals that
// cannot delete everything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "../common/as_nobody.hpp"
#include "../common/private_mounts.hpp"
#include "common/file_descriptor.hpp"
#include "installer_context/installer_context.hpp"
#include "json/utf8.hpp"
#include "lib/library_commands.hpp"
#include "library_fixture.hpp"

namespace velnora {
namespace {

namespace fs = std::filesystem;
using testing::kKeptEntry;
using testing::product;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

const std::string kTryAgain =
    " The product stays in the library; remove it again, or remove it without its files.";

// `text` with every "<top>" written as `top`.
std::string at(std::string text, const fs::path& top) {
  for (std::size_t found; (found = text.find("<top>")) != std::string::npos;)
    text.replace(found, 5, top.string());
  return text;
}

// The answer of removing `key` with the files of `folder`: "null" or the rejection's text.
std::string remove_with_files(InstallerContext& state, const std::string& key,
                              const std::string& folder) {
  Status removed =
      delete_installation(state, {.product_key = key, .installPath = folder, .delete_files = true});
  return removed ? "null" : removed.message();
}

InstalledProduct product_at(const std::string& key, const std::string& name, const fs::path& folder,
                            const fs::path& cover = {}) {
  InstalledProduct made = product(key, name);
  made.install_path = folder.string();
  made.image_path = cover.string();
  return made;
}

// Below `top`: the application's folder "app" with its library, product A's folder
// "products/A" (the one removed) and product B's "products/B", a home "home/user", a folder
// of no one's "other", and "mnt" for mount points.
struct World {
  explicit World(const fs::path& top) : top(top) {
    fs::create_directories(app);
    write_file(app / "velnora-installer", "ELF");
    for (const char* name : {"A", "B"}) {
      fs::create_directories(top / "products" / name);
      write_file(top / "products" / name / "kick.wav", name);
    }
    fs::create_directories(top / "home" / "user");
    write_file(top / "home" / "user" / "notes.txt", "notes");
    fs::create_directories(top / "other");
    write_file(top / "other" / "mine.txt", "mine");
    fs::create_directories(top / "mnt");
    testing::seed_library(location, {product_at("a", "A", top / "products" / "A"),
                                     product_at("b", "B", top / "products" / "B")});
  }

  // The files of the world that are there, and whether A's entry is.
  std::string what_is_there() const {
    const std::pair<const char*, fs::path> files[] = {
        {"A", top / "products" / "A" / "kick.wav"},
        {"B", top / "products" / "B" / "kick.wav"},
        {"app", app / "velnora-installer"},
        {"home", top / "home" / "user" / "notes.txt"},
        {"other", top / "other" / "mine.txt"},
        {"usb", top / "products" / "A" / "usb" / "data.bin"},
        {"disk", top / "mnt" / "A" / "data.bin"},
        {"disk-folder", top / "mnt" / "A"},
    };
    std::string there;
    for (const auto& [name, file] : files)
      if (fs::exists(file)) there += std::string(name) + " ";
    auto library = Settings::load(location);
    return there + (library && library->product_library.contains("a") ? "entry" : "no entry");
  }

  fs::path top;
  fs::path app = top / "app";
  ConfigLocation location = ConfigLocation::in_folder(app);
};

using testing::enter_private_mounts;

// A bind mount of another product's folder, of the application's folder or of a home is
// that folder wherever it is mounted: a product at one, or whose folder holds one, is refused
// and nothing goes. A folder holding a mount of anything else is deleted but for the mount,
// which is never entered and is told, with unmounting it as the way to finish; a product
// folder that is a mount point itself is emptied.
TEST(FolderRemoval, BindMountsAreTheFoldersTheyShow) {
  // The answer of a removal of products/A that left the mount point `left`, below top.
  const auto mount_left = [](const std::string& left) {
    return "Not everything was deleted: 1 item in \"<top>/products/A\" was left, \"<top>/" + left +
           "\": it is a mount point and was left with what is mounted on it. The product stays in "
           "the library; unmount \"<top>/" +
           left + "\" and remove it again, or remove it without its files.";
  };
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> binds;  // source, mount point, below top
    std::string file_system;  // a small file system mounted here, holding data.bin; or none
    std::string removed;      // below top
    std::string answer;       // "<top>" stands for the top folder
    std::string there;        // what_is_there() afterwards
    // Whether config.json is a link to "library/config.json" below top, and the folder of cover
    // copies "app/tmp" is there.
    bool library_elsewhere = false;
    bool covers = false;
  };
  const Case cases[] = {
      {"a product at a bind mount of another product's folder",
       {{"products/B", "mnt/A"}},
       "",
       "mnt/A",
       "Nothing was deleted: \"<top>/mnt/A\" is or holds the folder of another installed product, "
       "\"B\"" +
           kKeptEntry,
       "A B app home other disk-folder entry"},
      {"a product folder holding a bind mount of another product's folder",
       {{"products/B", "products/A/B"}},
       "",
       "products/A",
       "Nothing was deleted: \"<top>/products/A\" is or holds the folder of another installed "
       "product, \"B\"" +
           kKeptEntry,
       "A B app home other entry"},
      {"a product folder holding a bind mount of the application's folder",
       {{"app", "products/A/app"}},
       "",
       "products/A",
       "Nothing was deleted: \"<top>/products/A\" is or holds this application's own folder "
       "(\"<top>/app\")" +
           kKeptEntry,
       "A B app home other entry"},
      {"a product at a bind mount of the home",
       {{"home/user", "mnt/A"}},
       "",
       "mnt/A",
       "Nothing was deleted: \"<top>/mnt/A\" is or holds your home folder" + kKeptEntry,
       "A B app home other disk-folder entry"},
      {"a product folder holding a bind mount of the folder above the home",
       {{"home", "products/A/h"}},
       "",
       "products/A",
       "Nothing was deleted: \"<top>/products/A\" is or holds your home folder" + kKeptEntry,
       "A B app home other entry"},
      {"a product folder holding a bind mount of the library file's folder",
       {{"library", "products/A/lib"}},
       "",
       "products/A",
       "Nothing was deleted: \"<top>/products/A\" is or holds this application's library file "
       "(\"<top>/library/config.json\")" +
           kKeptEntry,
       "A B app home other entry",
       /*library_elsewhere=*/true},
      {"a product folder holding a bind mount of the folder of cover copies",
       {{"app/tmp", "products/A/covers"}},
       "",
       "products/A",
       "Nothing was deleted: \"<top>/products/A\" is or holds this application's folder of "
       "cover images (\"<top>/app/tmp\")" +
           kKeptEntry,
       "A B app home other entry",
       false,
       /*covers=*/true},
      {"a product folder holding a bind mount of a folder of the same file system",
       {{"other", "products/A/other"}},
       "",
       "products/A",
       mount_left("products/A/other"),
       "B app home other entry"},
      {"a product folder holding another file system",
       {},
       "products/A/usb",
       "products/A",
       mount_left("products/A/usb"),
       "B app home other usb entry"},
      {"a product folder that is a file system of its own",
       {},
       "mnt/A",
       "mnt/A",
       "null",
       "A B app home other disk-folder no entry"},
  };
  const std::string kMountRefused = "a mount in a private mount namespace: ";
  for (const Case& c : cases) {
    TempFolder folder;
    const World world(folder.path());
    const fs::path& top = world.top;
    if (c.library_elsewhere) {
      fs::create_directories(top / "library");
      fs::rename(world.app / "config.json", top / "library" / "config.json");
      fs::create_symlink(top / "library" / "config.json", world.app / "config.json");
    }
    if (c.covers) fs::create_directories(world.app / "tmp");
    const std::string answer = testing::in_child(enter_private_mounts, [&]() -> std::string {
      if (::setenv("HOME", (top / "home" / "user").c_str(), 1) != 0) return "<no HOME>";
      for (const auto& [source, mount_point] : c.binds) {
        fs::create_directories(top / mount_point);
        if (::mount((top / source).c_str(), (top / mount_point).c_str(), nullptr, MS_BIND,
                    nullptr) != 0)
          return kMountRefused + std::strerror(errno);
      }
      if (!c.file_system.empty()) {
        const fs::path mount_point = top / c.file_system;
        fs::create_directories(mount_point);
        if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0)
          return kMountRefused + std::strerror(errno);
        write_file(mount_point / "data.bin", "data");
      }
      auto loaded = Settings::load_or_create(world.location);
      if (!loaded) return "<load: " + loaded.message() + ">";
      InstallerContext state(std::move(*loaded), world.location);
      const std::string removal = remove_with_files(state, "a", (top / c.removed).string());
      return removal + "\n" + world.what_is_there();
    });
    if (answer == testing::kChildCouldNotEnter)
      GTEST_SKIP() << "this machine refuses a private mount namespace (unshare -m needs root)";
    if (answer.starts_with(kMountRefused)) GTEST_SKIP() << "this machine refuses " << answer;
    EXPECT_EQ(answer, at(c.answer, top) + "\n" + c.there) << c.what;
  }
}

// The removal opens the folder once and deletes relative to it: a folder on its path exchanged
// for a link to another product's folder beside it, again and again while removals run, never
// leads a removal into that product.
TEST(FolderRemoval, AFolderOnThePathSwappedForALinkNeverLeadsToAnotherProduct) {
  TempFolder folder;
  const fs::path top = folder.path();
  const fs::path app = top / "app";
  fs::create_directories(app);
  fs::create_directories(top / "mine");
  fs::create_directories(top / "theirs" / "Kit" / "Samples");
  write_file(top / "theirs" / "Kit" / "Samples" / "kick.wav", "B");
  fs::create_directory_symlink("theirs", top / "mine-link");
  const ConfigLocation location = ConfigLocation::in_folder(app);
  testing::seed_library(location, {product_at("b", "B", top / "theirs" / "Kit")});
  InstallerContext state(Settings::load_or_create(location).value(), location);
  // "mine" is reached through this whichever name it has at the moment.
  const FileDescriptor mine(::open((top / "mine").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(mine.valid());

  // Stopped and joined on every way out of the test.
  std::jthread swapper([&](std::stop_token stop) {
    while (!stop.stop_requested())
      ::renameat2(AT_FDCWD, (top / "mine").c_str(), AT_FDCWD, (top / "mine-link").c_str(),
                  RENAME_EXCHANGE);
  });
  const std::string refused = "Nothing was deleted: \"" + (top / "mine" / "Kit").string() +
                              "\" is or holds the folder of another installed product, \"B\"" +
                              kKeptEntry;
  bool deleted_mine = false;
  bool met_theirs = false;
  for (int round = 0; round < 150; ++round) {
    ::mkdirat(mine.get(), "Kit", 0755);
    ::close(::openat(mine.get(), "Kit/kick.wav", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string answer = remove_with_files(state, "a", (top / "mine" / "Kit").string());
    if (answer == "null")
      deleted_mine = deleted_mine || ::faccessat(mine.get(), "Kit", F_OK, 0) != 0;
    else if (answer == refused)
      met_theirs = true;
    else
      ADD_FAILURE() << answer;
    ASSERT_EQ(read_file(top / "theirs" / "Kit" / "Samples" / "kick.wav"), "B") << "round " << round;
  }
  swapper.request_stop();
  swapper.join();
  // Both ways were taken, so the swap was met.
  EXPECT_TRUE(deleted_mine);
  EXPECT_TRUE(met_theirs);
  EXPECT_TRUE(Settings::load(location).value().product_library.contains("b"));
}

// Another product's folder moved into the folder being removed, or exchanged with a folder in
// it, once the removal is under way (its first file gone, so the kept folders are known): met
// on the way, it is left with everything it holds, the answer names it and the entry stays.
// Raced over many rounds, the move comes at another point of the walk each time.
TEST(FolderRemoval, AnotherProductsFolderMovedInWhileRemovingIsLeftWhole) {
  constexpr int kSubfolders = 100;
  for (const bool exchange : {false, true}) {
    TempFolder folder;
    const fs::path top = folder.path();
    const fs::path removed = top / "products" / "A";
    const fs::path theirs = top / "products" / "B";
    fs::create_directories(top / "app");
    fs::create_directories(theirs / "Samples");
    write_file(theirs / "kick.wav", "B");
    write_file(theirs / "Samples" / "snare.wav", "B");
    const ConfigLocation location = ConfigLocation::in_folder(top / "app");
    testing::seed_library(location, {product_at("b", "B", theirs)});
    InstallerContext state(Settings::load_or_create(location).value(), location);
    // B wherever it is moved.
    const FileDescriptor b(::open(theirs.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(b.valid());
    const auto where_b_is = [&] {
      return fs::read_symlink("/proc/self/fd/" + std::to_string(b.get()));
    };

    int met = 0;
    for (int round = 0; round < 30; ++round) {
      testing::seed_library(location, {product_at("a", "A", removed)});
      fs::create_directories(removed);
      write_file(removed / "0.wav", "A");
      for (int i = 0; i < kSubfolders; ++i) {
        fs::create_directories(removed / std::to_string(i));
        write_file(removed / std::to_string(i) / "kick.wav", "A");
      }
      // Where B went: into a folder the removal has not entered yet (its file still there),
      // or in place of one.
      fs::path moved_to;
      std::jthread mover([&](std::stop_token stop) {
        while (!stop.stop_requested() && fs::exists(removed / "0.wav")) {
        }
        for (int i = 0; i < kSubfolders && !stop.stop_requested(); ++i) {
          const fs::path target = removed / std::to_string(i);
          if (!fs::exists(target / "kick.wav")) continue;
          if (exchange ? ::renameat2(AT_FDCWD, theirs.c_str(), AT_FDCWD, target.c_str(),
                                     RENAME_EXCHANGE) == 0
                       : ::rename(theirs.c_str(), (target / "B").c_str()) == 0)
            moved_to = exchange ? target : target / "B";
          return;
        }
      });
      const std::string answer = remove_with_files(state, "a", removed.string());
      mover.request_stop();
      mover.join();

      const fs::path b_now = where_b_is();
      ASSERT_EQ(read_file(b_now / "kick.wav"), "B") << "round " << round;
      ASSERT_EQ(read_file(b_now / "Samples" / "snare.wav"), "B") << "round " << round;
      const std::string left_b =
          "Not everything was deleted: 1 item in \"" + removed.string() + "\" was left, \"" +
          moved_to.string() +
          "\": it is or holds the folder of another installed product, \"B\", and was left with "
          "what it holds. The product stays in the library; move \"" +
          moved_to.string() +
          "\" out of the product's folder and remove it again, or remove it without its files.";
      if (answer == left_b) ++met;
      // Where B came in too late to be met, what held it was left all the same.
      if (!moved_to.empty())
        EXPECT_TRUE(answer.starts_with("Not everything was deleted: ")) << answer;
      else
        EXPECT_EQ(answer, "null");
      auto library = Settings::load(location);
      ASSERT_TRUE(library) << library.message();
      EXPECT_EQ(library->product_library.contains("a"), answer != "null") << answer;
      EXPECT_TRUE(library->product_library.contains("b"));

      // B home again, in place of what was exchanged with it.
      if (b_now != theirs) {
        if (exchange) fs::remove_all(theirs);
        fs::rename(b_now, theirs);
      }
      fs::remove_all(removed);
    }
    EXPECT_GT(met, 0) << (exchange ? "exchanged" : "moved");
  }
}

// config.json reaches the library file through two links: the folder of each link on the way
// is kept like the library file's own, and the library stays whole.
TEST(FolderRemoval, EveryLinkOnTheWayToTheLibraryFileIsKept) {
  TempFolder folder;
  const fs::path top = folder.path();
  const fs::path app = top / "app";
  for (const char* name : {"app", "first", "second"}) fs::create_directories(top / name);
  write_file(top / "second" / "library.json", R"({"product_library":{}})");
  fs::create_symlink(top / "second" / "library.json", top / "first" / "config.json");
  fs::create_symlink("../first/config.json", app / "config.json");
  const ConfigLocation location = ConfigLocation::in_folder(app);
  testing::seed_library(location, {product_at("a", "A", top / "first"),
                                   product_at("b", "B", top / "products" / "B")});
  InstallerContext state(Settings::load_or_create(location).value(), location);

  const std::pair<std::string, std::string> cases[] = {
      {"first",
       "is or holds \"<top>/first/config.json\", a link on the way to this application's library "
       "file"},
      {"second", "is or holds this application's library file (\"<top>/second/library.json\")"},
      {"second/.", "is or holds this application's library file (\"<top>/second/library.json\")"},
  };
  for (const auto& [removed, why] : cases) {
    const std::string install_path = (top / removed).string();
    EXPECT_EQ(remove_with_files(state, "a", install_path),
              "Nothing was deleted: \"" + install_path + "\" " + at(why, top) + kKeptEntry);
    auto stored = Settings::load(location);
    ASSERT_TRUE(stored) << stored.message();
    EXPECT_TRUE(stored->product_library.contains("a")) << removed;
    EXPECT_TRUE(stored->product_library.contains("b")) << removed;
    EXPECT_TRUE(fs::is_symlink(top / "first" / "config.json")) << removed;
  }
}

// The application's folder of cover copies and a folder holding another product's cover are
// kept like product folders.
TEST(FolderRemoval, CoverCopiesAreKept) {
  const std::pair<std::string, std::string> cases[] = {
      {"app/tmp", "is or holds this application's folder of cover images (\"<top>/app/tmp\")"},
      {"art", "is or holds the cover image of another installed product, \"B\""},
      {"art/B", "is or holds the cover image of another installed product, \"B\""},
  };
  for (const auto& [removed, why] : cases) {
    TempFolder folder;
    const fs::path top = folder.path();
    const fs::path app = top / "app";
    fs::create_directories(app / "tmp");
    write_file(app / "tmp" / "A.jpg", "A");
    fs::create_directories(top / "art" / "B");
    write_file(top / "art" / "B" / "cover.jpg", "B");
    const ConfigLocation location = ConfigLocation::in_folder(app);
    testing::seed_library(location,
                          {product_at("a", "A", top / removed, app / "tmp" / "A.jpg"),
                           product_at("b", "B", top / "B", top / "art" / "B" / "cover.jpg")});
    InstallerContext state(Settings::load_or_create(location).value(), location);

    const std::string install_path = (top / removed).string();
    EXPECT_EQ(remove_with_files(state, "a", install_path),
              "Nothing was deleted: \"" + install_path + "\" " + at(why, top) + kKeptEntry);
    EXPECT_EQ(read_file(app / "tmp" / "A.jpg"), "A") << removed;
    EXPECT_EQ(read_file(top / "art" / "B" / "cover.jpg"), "B") << removed;
    EXPECT_TRUE(Settings::load(location).value().product_library.contains("a")) << removed;
  }
}

// Gives every folder and file under `top`/products to the user nobody, who may read the library
// beside `location`, and answers removing product "k" with the files of `kit` as that user.
std::string remove_as_nobody(const fs::path& top, const ConfigLocation& location,
                             const fs::path& kit) {
  fs::permissions(top, fs::perms(0755));
  for (const auto& entry : fs::recursive_directory_iterator(top / "products"))
    if (::chown(entry.path().c_str(), 65534, 65534) != 0) return "<chown failed>";
  if (::chown((top / "products").c_str(), 65534, 65534) != 0) return "<chown failed>";
  fs::remove(location.executable_folder().value() / "config.json.lock");
  return testing::as_nobody([&]() -> std::string {
    auto loaded = Settings::load_or_create(location);
    if (!loaded) return "<load: " + loaded.message() + ">";
    InstallerContext state(std::move(*loaded), location);
    return remove_with_files(state, "k", kit.string());
  });
}

// A removal that meets what it may not delete goes on with the rest, then says how much was
// left and what first, and keeps the entry; once the user has made it removable, removing
// again finishes the job.
TEST(FolderRemoval, APartialDeleteSaysWhatWasLeftAndKeepsTheEntry) {
  TempFolder folder;
  const fs::path top = folder.path();
  const fs::path app = top / "app";
  const fs::path kit = top / "products" / "Kit";
  fs::create_directories(app);
  fs::create_directories(kit / "Samples" / "Loops");
  fs::create_directories(kit / "Locked");
  write_file(kit / "readme.txt", "read me");
  write_file(kit / "Samples" / "kick.wav", "kick");
  write_file(kit / "Samples" / "Loops" / "loop.wav", "loop");
  write_file(kit / "Locked" / "one.wav", "one");
  write_file(kit / "Locked" / "two.wav", "two");
  const ConfigLocation location = ConfigLocation::in_folder(app);
  testing::seed_library(location, {product_at("k", "Kit", kit)});
  // The user nobody owns the product and may not delete what is in "Locked".
  fs::permissions(kit / "Locked", fs::perms(0555));
  const std::string answer = remove_as_nobody(top, location, kit);
  const auto left_first = [&](const char* name) {
    return "Not everything was deleted: 2 items in \"" + kit.string() +
           "\" were left, the first \"" + (kit / "Locked" / name).string() +
           "\": Permission denied (os error 13)." + kTryAgain;
  };
  EXPECT_TRUE(answer == left_first("one.wav") || answer == left_first("two.wav")) << answer;
  EXPECT_EQ(read_file(kit / "Locked" / "one.wav"), "one");
  EXPECT_EQ(read_file(kit / "Locked" / "two.wav"), "two");
  EXPECT_FALSE(fs::exists(kit / "readme.txt"));
  EXPECT_FALSE(fs::exists(kit / "Samples"));
  EXPECT_TRUE(Settings::load(location).value().product_library.contains("k"));

  fs::permissions(kit / "Locked", fs::perms(0755));
  InstallerContext state(Settings::load_or_create(location).value(), location);
  EXPECT_EQ(remove_with_files(state, "k", kit.string()), "null");
  EXPECT_FALSE(fs::exists(kit));
  EXPECT_TRUE(fs::is_directory(top / "products"));
  EXPECT_FALSE(Settings::load(location).value().product_library.contains("k"));
}

// An item left deep in a tree is named by the start and the end of its path, a few hundred
// bytes in all, each cut between two characters: the whole path would fill a notification with
// megabytes. Each name shifts where the cuts fall against the three bytes of each character.
TEST(FolderRemoval, AnItemLeftDeepInATreeIsNamedShort) {
  for (std::size_t shift = 0; shift < 3; ++shift) {
    TempFolder folder;
    const fs::path kit = folder.path() / "products" / ("Kit" + std::string(shift, 'x'));
    fs::path locked = kit;
    for (int depth = 0; depth < 20; ++depth) locked /= "\u97f3\u97f3\u97f3\u97f3\u97f3\u97f3\u97f3";
    locked /= "Locked";
    const fs::path left = locked / ("kick" + std::string(shift, 'x') + ".wav");
    fs::create_directories(locked);
    write_file(left, "kick");
    fs::create_directories(folder.path() / "app");
    const ConfigLocation location = ConfigLocation::in_folder(folder.path() / "app");
    testing::seed_library(location, {product_at("k", "Kit", kit)});
    fs::permissions(locked, fs::perms(0555));
    const std::string answer = remove_as_nobody(folder.path(), location, kit);

    const std::string before =
        "Not everything was deleted: 1 item in \"" + kit.string() + "\" was left, \"";
    const std::string after = "\": Permission denied (os error 13)." + kTryAgain;
    ASSERT_TRUE(answer.starts_with(before) && answer.ends_with(after)) << answer;
    const std::string named =
        answer.substr(before.size(), answer.size() - before.size() - after.size());
    EXPECT_LE(named.size(), 300u) << named;
    EXPECT_TRUE(json::is_valid_utf8(named)) << named;
    const std::size_t cut = named.find("\u2026");
    ASSERT_NE(cut, std::string::npos) << named;
    const std::string start = named.substr(0, cut);
    const std::string end = named.substr(cut + 3);
    EXPECT_TRUE(left.string().starts_with(start) && start.starts_with(kit.string())) << named;
    EXPECT_TRUE(left.string().ends_with(end) &&
                end.ends_with("/Locked/" + left.filename().string()))
        << named;
    EXPECT_EQ(read_file(left), "kick");
  }
}

// A folder that may be listed but not searched (read without execute rights) keeps what is in
// it; the removal still goes back up past it and deletes every folder beside it.
TEST(FolderRemoval, AFolderThatMayNotBeSearchedIsLeftAndTheRestGoes) {
  TempFolder folder;
  const fs::path kit = folder.path() / "products" / "Kit";
  for (char name = 'A'; name <= 'P'; ++name) {
    fs::create_directories(kit / std::string(1, name) / "Loops");
    write_file(kit / std::string(1, name) / "Loops" / "loop.wav", "loop");
  }
  fs::create_directories(kit / "Closed");
  write_file(kit / "Closed" / "kick.wav", "kick");
  fs::create_directories(folder.path() / "app");
  const ConfigLocation location = ConfigLocation::in_folder(folder.path() / "app");
  testing::seed_library(location, {product_at("k", "Kit", kit)});
  fs::permissions(kit / "Closed", fs::perms(0644));
  const std::string answer = remove_as_nobody(folder.path(), location, kit);
  EXPECT_EQ(answer, "Not everything was deleted: 1 item in \"" + kit.string() + "\" was left, \"" +
                        (kit / "Closed").string() + "\": Permission denied (os error 13)." +
                        kTryAgain);
  std::vector<std::string> there;
  for (const auto& entry : fs::directory_iterator(kit))
    there.push_back(entry.path().filename().string());
  EXPECT_EQ(there, std::vector<std::string>{"Closed"});
  fs::permissions(kit / "Closed", fs::perms(0755));
  EXPECT_EQ(read_file(kit / "Closed" / "kick.wav"), "kick");
}

// A product folder nested deeper than the process may hold folders open (a tree a user made, or a
// limit lower than the application's) is deleted whole, each level's file with it: holding every
// folder on the way down open once left it all in place, however often the removal was retried.
TEST(FolderRemoval, AFolderNestedDeeperThanTheOpenFileLimitIsDeletedWhole) {
  constexpr int kOpenFiles = 64;
  TempFolder folder;
  const fs::path removed = folder.path() / "Deep";
  fs::path level = removed;
  for (int depth = 0; depth < 4 * kOpenFiles; ++depth) {
    fs::create_directories(level);
    write_file(level / "kick.wav", "kick");
    level /= "d";
  }
  testing::seed_library(folder, {product_at("k", "K", removed)});
  const std::string answer = testing::in_child(
      [] {
        rlimit files{};
        return ::getrlimit(RLIMIT_NOFILE, &files) == 0 &&
               (files.rlim_cur = kOpenFiles, ::setrlimit(RLIMIT_NOFILE, &files) == 0);
      },
      [&] {
        InstallerContext state(Settings::load_or_create(folder.location()).value(),
                               folder.location());
        return remove_with_files(state, "k", removed.string());
      });
  EXPECT_EQ(answer, "null");
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_FALSE(Settings::load(folder.location()).value().product_library.contains("k"));
}

// A path the system cannot take whole is an error, and the entry stays.
TEST(FolderRemoval, APathLongerThanTheSystemTakesIsAnErrorAndKeepsTheEntry) {
  TempFolder folder;
  testing::seed_library(folder, {product("k")});
  InstallerContext state(Settings::load_or_create(folder.location()).value(), folder.location());
  std::string deep = folder.path().string();
  while (deep.size() <= 4096) deep += "/folder";
  for (const std::string& path : {(folder.path() / std::string(256, 'n')).string(), deep}) {
    EXPECT_EQ(remove_with_files(state, "k", path),
              "Nothing was deleted: the folder's path is longer than the system allows: File name "
              "too long (os error 36)" +
                  kKeptEntry);
    EXPECT_TRUE(Settings::load(folder.location()).value().product_library.contains("k"));
  }
}

}  // namespace
}  // namespace velnora
