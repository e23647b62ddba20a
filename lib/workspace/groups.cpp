/*
 * Creates groups and assigns boxes to them, keeping the group index at the workspace root in step.
 * create_group and set_box_group each take WORKSPACE_MUTATION_LOCK first and then work on the
 * canonical root. set_box_group writes the box document, rereads it to confirm the change, and
 * only then appends the name to the index. Creating and matching treat two names as the same group
 * when their canonical component keys match, while appending compares exact text.
 */
#include <cerrno>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/fsx.hpp"
#include "base/text.hpp"
#include "workspace/document.hpp"
#include "workspace/groups.hpp"
#include "workspace/names.hpp"
#include "workspace/outline.hpp"

namespace pelloria::workspace {

namespace {

// The index as the lenient reader sees it, except that an index that exists but cannot be read
// is refused: rewriting it from an empty list would drop the person's order.
Result<std::vector<std::string>> group_order_for_update(const fs::path& root) {
  fs::path path = root / GROUP_INDEX;
  auto bytes = fsx::read_file(path);
  if (!bytes) {
    // A missing index is an empty order, so the first group created also creates the file.
    if (bytes.error() == ENOENT) return std::vector<std::string>{};
    return fail(fmt::format("cannot read the group index at {}: {}", text::lossy(path.native()),
                            fsx::os_error(bytes.error())));
  }
  auto index = json::parse(*bytes);
  // Bytes that read but do not parse give an empty order, and the next write replaces the file
  // with that order plus the new name.
  if (!index) return std::vector<std::string>{};
  return group_index_names(*index);
}

}  // namespace

Result<std::string> create_group(const fs::path& root, std::string_view wanted_name) {
  auto guard = WORKSPACE_MUTATION_LOCK.lock(GROUP_LOCK_POISONED);
  if (!guard) return fail(guard.error());
  auto name = validated_group_name(wanted_name);
  if (!name) return fail(name.error());
  auto canonical = canonical_workspace_root(root);
  if (!canonical) return fail(canonical.error());
  auto order = group_order_for_update(*canonical);
  if (!order) return fail(order.error());
  std::string key = canonical_component_key(*name);
  // Comparison is by canonical key, so a name whose key matches an existing entry is taken even
  // when its text differs.
  for (const auto& existing : *order) {
    if (canonical_component_key(existing) == key) return fail("name-taken:" + *name);
  }
  order->push_back(*name);
  if (auto written = write_group_index_order(*canonical, *order); !written) {
    return fail(written.error());
  }
  return std::move(*name);
}

Result<GroupMatch> match_existing_group(const std::vector<std::string>& existing,
                                        std::string_view wanted_name) {
  auto name = validated_group_name(wanted_name);
  if (!name) return fail(name.error());
  // Pure lookup with no lock and no disk access; `existing` stays empty when no key matches.
  GroupMatch match{*name, std::nullopt};
  std::string key = canonical_component_key(*name);
  for (const auto& group : existing) {
    if (canonical_component_key(group) == key) {
      match.existing = group;
      break;
    }
  }
  return match;
}

Status append_group_to_index(const fs::path& root, const std::string& name) {
  auto order = group_order_for_update(root);
  if (!order) return fail(order.error());
  // Exact text, not key: a name differing only in ways the key folds away is appended as a second
  // entry.
  for (const auto& existing : *order) {
    if (existing == name) return {};
  }
  order->push_back(name);
  return write_group_index_order(root, *order);
}

Status set_box_group(const fs::path& root, std::string_view box_id, std::string_view wanted_name) {
  auto guard = WORKSPACE_MUTATION_LOCK.lock(BOX_LOCK_POISONED);
  if (!guard) return fail(guard.error());
  // Unlike create_group this skips validated_group_name. Invalid UTF-8 is replaced, the text is
  // trimmed and only its length is checked, so a blank name is accepted and removes the group.
  std::string valid = text::lossy(wanted_name);
  std::string name(text::trim(valid));
  if (name.size() > NAME_LIMIT) {
    return fail(fmt::format("group name exceeds {} UTF-8 bytes", NAME_LIMIT));
  }
  auto canonical = canonical_workspace_root(root);
  if (!canonical) return fail(canonical.error());
  auto box_dir = resolve_box_dir(*canonical, box_id);
  if (!box_dir) return fail(box_dir.error());
  auto document = read_box_document(*box_dir);
  if (!document) return fail(document.error());
  if (name.empty()) {
    document->erase("group");
  } else {
    (*document)["group"] = name;
  }
  if (auto written = write_box_document(*box_dir, *document); !written) return written;

  // The desktop app may have rewritten the document meanwhile; believe only what is on disk.
  auto reread = read_box_document(*box_dir);
  if (!reread) return fail(reread.error());
  auto group = reread->find("group");
  bool has_text = group != reread->end() && group->is_string();
  // For an empty name the check passes only when no text "group" remains; otherwise the stored
  // text must equal exactly what was written.
  bool verified =
      name.empty() ? !has_text : has_text && group->get_ref<const std::string&>() == name;
  if (!verified) return fail("box group could not be verified after writing");
  // The index result is discarded, so once the box's group is verified the call succeeds even when
  // the index cannot be updated.
  if (!name.empty()) (void)append_group_to_index(*canonical, name);
  return {};
}

}  // namespace pelloria::workspace
