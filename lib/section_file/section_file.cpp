/*
 * Filesystem helpers that section kinds share. They resolve directories to canonical paths only
 * after an lstat check, so a link is never taken for a folder. They also check optional paths,
 * create folders and remove regular files. Writes go through a temp file in the target's own
 * folder, which fsx::atomic_replace renames over the target before the folder is flushed. A
 * Profile supplies each kind's message patterns (formatted at run time with one argument), whether
 * and how parents are created, and a fallback file name.
 */
#include "section_file/section_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/core.h>

#include "base/clock.hpp"
#include "base/fsx.hpp"
#include "base/text.hpp"

namespace pelloria::section_file {

namespace {

std::string format1(std::string_view pattern, std::string_view arg) {
  return fmt::format(fmt::runtime(pattern), arg);
}

std::string temp_name(std::string_view file_name) {
  // The pid and nanosecond time keep temp names of concurrent writers apart; a clock before the
  // epoch is clamped to zero. Example: "pages.json", pid 4242, time 17 gives
  // ".pages.json.tmp-4242-17".
  std::int64_t nanos = clock::unix_nanos(clock::system_now());
  if (nanos < 0) nanos = 0;
  return fmt::format(".{}.tmp-{}-{}", file_name, static_cast<long>(::getpid()), nanos);
}

}  // namespace

std::string display(const fs::path& path) {
  return text::lossy(path.native());
}

Result<fs::path> canonical_directory(const fs::path& path, std::string_view label) {
  // lstat first, so a link to a folder is refused; realpath then resolves any links in the parent
  // chain.
  auto st = fsx::lstat(path);
  if (!st) return fail(fmt::format("cannot inspect {}: {}", label, fsx::os_error(st.error())));
  if (!S_ISDIR(st->st_mode)) return fail(fmt::format("{} is not a safe directory", label));
  auto real = fsx::realpath(path);
  if (!real) return fail(fmt::format("cannot resolve {}: {}", label, fsx::os_error(real.error())));
  return *real;
}

Result<fs::path> canonical_child_directory(const fs::path& canonical_parent,
                                           const std::string& name, std::string_view label) {
  fs::path path = canonical_parent / name;
  auto st = fsx::lstat(path);
  // Fast path: the parent is already canonical, so joining one plain component that is a real
  // directory stays canonical without calling realpath. Any other case goes through the full
  // check, which also produces the error.
  if (st && S_ISDIR(st->st_mode) && name != "." && name != ".." &&
      name.find('/') == std::string::npos) {
    return path;
  }
  return canonical_directory(path, label);
}

namespace {

Status validate_optional(const fs::path& path, std::string_view label, bool want_dir) {
  auto st = fsx::lstat(path);
  if (!st) {
    if (st.error() == ENOENT) return {};
    return fail(
        fmt::format("cannot inspect {} {}: {}", label, display(path), fsx::os_error(st.error())));
  }
  if (want_dir ? S_ISDIR(st->st_mode) : S_ISREG(st->st_mode)) return {};
  if (want_dir) return fail(fmt::format("{} is not a safe directory: {}", label, display(path)));
  return fail(fmt::format("{} is not a safe regular file: {}", label, display(path)));
}

}  // namespace

Status validate_optional_regular_file(const fs::path& path, std::string_view label) {
  return validate_optional(path, label, false);
}

Status validate_optional_directory(const fs::path& path, std::string_view label) {
  return validate_optional(path, label, true);
}

namespace {

int make_directory(const fs::path& path, bool with_parents) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int err = errno;
  // On ENOENT the parents are made recursively; the parent_path check stops at the root, and a
  // parent that already exists is fine.
  if (err == ENOENT && with_parents && path.has_relative_path() && path.parent_path() != path) {
    int parent = make_directory(path.parent_path(), true);
    if (parent != 0 && parent != EEXIST) return parent;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    err = errno;
  }
  // Another process may have made it in between; a real folder is all that is asked for.
  if (err == EEXIST && fsx::is_real_dir(path)) return 0;
  return err;
}

}  // namespace

Status ensure_directory(const fs::path& path, bool with_parents) {
  // An existing path must be a real directory; a link to one is refused.
  auto st = fsx::lstat(path);
  if (st) {
    if (S_ISDIR(st->st_mode)) return {};
    return fail(fmt::format("not a safe directory: {}", display(path)));
  }
  if (st.error() != ENOENT) {
    return fail(
        fmt::format("cannot inspect directory {}: {}", display(path), fsx::os_error(st.error())));
  }
  if (int err = make_directory(path, with_parents); err != 0) {
    return fail(fmt::format("cannot create directory {}: {}", display(path), fsx::os_error(err)));
  }
  return {};
}

Status sync_directory(const Profile& profile, const fs::path& path) {
  if (int err = fsx::sync_dir(path); err != 0) {
    return fail(format1(profile.dir_flush, fsx::os_error(err)));
  }
  return {};
}

Status atomic_write(const Profile& profile, const fs::path& path, std::string_view bytes) {
  if (!path.has_parent_path() || !path.has_filename()) {
    return fail(fmt::format("path has no parent: {}", display(path)));
  }
  fs::path parent = path.parent_path();
  if (profile.prepare != Prepare::none) {
    if (auto ok = ensure_directory(parent, profile.prepare == Prepare::with_parents); !ok) {
      return ok;
    }
  }
  const fs::path name_part = path.filename();
  const std::string& name = name_part.native();
  std::string_view file_name =
      text::is_valid_utf8(name) ? std::string_view(name) : profile.fallback_file_name;
  fs::path temp = parent / temp_name(file_name);
  auto done = fsx::atomic_replace(temp, path, bytes, 0666);
  if (!done) {
    std::string err = fsx::os_error(done.error().err);
    // Only a failed rename names the target path; the earlier steps use the profile's patterns.
    switch (done.error().step) {
      case fsx::AtomicStep::create:
        return fail(format1(profile.temp_create, err));
      case fsx::AtomicStep::write:
        return fail(format1(profile.temp_write, err));
      case fsx::AtomicStep::sync:
        return fail(format1(profile.temp_flush, err));
      case fsx::AtomicStep::rename:
        return fail(fmt::format("cannot publish {}: {}", display(path), err));
    }
  }
  // The rename has published the file; a folder that cannot be flushed does not undo that.
  (void)sync_directory(profile, parent);
  return {};
}

Status remove_regular_file(const Profile& profile, const fs::path& path) {
  auto st = fsx::lstat(path);
  if (!st) {
    return fail(fmt::format("cannot inspect {}: {}", display(path), fsx::os_error(st.error())));
  }
  if (!S_ISREG(st->st_mode)) return fail(fmt::format("not a safe file: {}", display(path)));
  if (::unlink(path.c_str()) != 0) {
    return fail(fmt::format("cannot remove {}: {}", display(path), fsx::os_error(errno)));
  }
  // A bare file name is relative to the current folder, so that folder is the one flushed.
  fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  (void)sync_directory(profile, parent);
  return {};
}

void remove_regular_file_if_present(const fs::path& path) {
  // Only a real file is removed, and any unlink failure is ignored; the folder is not flushed
  // here.
  if (fsx::is_real_file(path)) (void)::unlink(path.c_str());
}

}  // namespace pelloria::section_file
