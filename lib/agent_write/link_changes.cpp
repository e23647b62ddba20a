// Adding and editing links for an agent: addresses normalised to what the desktop app can open,
// titles one line, edits checked against the version the agent read.
#include <fmt/format.h>

#include "agent_write/agent_write_internal.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "links/links.hpp"
#include "workspace/outline.hpp"

namespace pelloria::agent_write {

namespace {

bool one_line(std::string_view text) {
  // Only '\n' and '\r' count as breaks. Other Unicode line separators do not stop a title from
  // being one line.
  return text.find_first_of("\n\r") == std::string_view::npos;
}

// An exact, linear match on the id. The pointer it returns points into links and is valid only
// while that vector lives.
const links::LinkItem* find_link(const std::vector<links::LinkItem>& links, std::string_view id) {
  for (const links::LinkItem& link : links) {
    if (link.id == id) return &link;
  }
  return nullptr;
}

}  // namespace

std::string unusable_address_message(std::string_view trimmed_address) {
  return fmt::format(
      "\"{}\" is not a link pelloria can open; use http, https, mailto or tel, or a bare domain "
      "like {}",
      trimmed_address, EXAMPLE_DOMAIN);
}

Result<AddedLinks> add_links(const fs::path& root, std::string_view box, std::string_view section,
                             const std::vector<NewLink>& links) {
  // The write lock is checked first. All links are then checked and prepared before the outline is
  // read, so one bad link fails the whole call with nothing written. Labels count from 1.
  if (auto held = require_write_lock(); !held) return fail(std::move(held.error()));
  if (links.empty()) return fail("links must not be empty");
  if (links.size() > MAX_NEW_LINKS) {
    return fail(
        fmt::format("too many links: {} (at most {} per call)", links.size(), MAX_NEW_LINKS));
  }

  std::vector<CreatedLink> prepared;
  prepared.reserve(links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    const std::string label = fmt::format("link {}", i + 1);
    auto address = normalize_external_url(links[i].url);
    if (!address) {
      return fail(fmt::format("{}: {}", label, unusable_address_message(text::trim(links[i].url))));
    }
    // The title defaults to the normalised address. A given title that is blank after trimming
    // also falls back to it.
    std::string title = *address;
    if (links[i].title) {
      const std::string_view given = text::trim(*links[i].title);
      if (!given.empty()) {
        if (!one_line(given)) return fail(fmt::format("{}: title must be one line", label));
        title = std::string(given);
      }
    }
    // Each link gets a fresh v4 id before saving, so the result can report ids that match what the
    // store receives.
    prepared.push_back(CreatedLink{uuid::new_v4(), std::move(*address), std::move(title)});
  }

  auto outline = workspace::outline_readonly(root);
  if (!outline) return fail(std::move(outline.error()));
  // The box must exist and be writable, and the section must be a links section, before anything
  // is saved.
  auto found_box = find_box_with(outline->boxes, box, NOTHING_WRITTEN);
  if (!found_box) return fail(std::move(found_box.error()));
  if (auto writable = writable_box(**found_box); !writable)
    return fail(std::move(writable.error()));
  auto found_section = find_section(**found_box, section, "links");
  if (!found_section) return fail(std::move(found_section.error()));

  AddedLinks result{target_of(**found_box, **found_section), {}};
  const Target& target = result.target;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    CreatedLink& link = prepared[i];
    // Links are saved one at a time, with nothing undone on failure. If link 3 fails, the message
    // says 2 earlier links were already added.
    auto saved = links::add_section_link(root, target.box_id, target.section_id, link.id, link.url,
                                         link.title);
    if (!saved) {
      return fail(fmt::format(
          "link {} could not be saved: {}; {} earlier link(s) of this call were already added",
          i + 1, saved.error(), i));
    }
    // Report what the store keeps, which is what a later read shows.
    if (const links::LinkItem* stored = find_link(*saved, link.id)) {
      // If the saved list does not contain the id, the prepared url and title are reported as they
      // stand.
      link.url = stored->url;
      link.title = stored->title;
    }
    result.created.push_back(std::move(link));
  }
  return result;
}

Result<LinkEdited> edit_link(const fs::path& root, std::string_view box, std::string_view section,
                             std::string_view link_id, std::string_view version,
                             std::optional<std::string_view> title,
                             std::optional<std::string_view> url) {
  if (auto held = require_write_lock(); !held) return fail(std::move(held.error()));
  // The id is trimmed before use. Checks run in this order: title, then "nothing to change", then
  // url, then the id's uuid form, and all of them before any read of the store.
  const std::string id(text::trim(link_id));

  std::optional<std::string> new_title;
  if (title) {
    const std::string_view trimmed = text::trim(*title);
    // An empty title is refused here, whereas add_links falls back to the address.
    if (trimmed.empty()) return fail("title is empty");
    if (!one_line(trimmed)) return fail("title must be one line");
    new_title = std::string(trimmed);
  }
  if (!title && !url) return fail("nothing to change: pass title, url or both");
  std::optional<std::string> address;
  if (url) {
    address = normalize_external_url(*url);
    if (!address) return fail(unusable_address_message(text::trim(*url)));
  }
  if (!uuid::is_uuid(id)) return fail(fmt::format("invalid link id: {}", id));

  auto target = resolve_target_with(root, box, section, "links", NOTHING_WRITTEN);
  if (!target) return fail(std::move(target.error()));
  auto loaded = links::load_section_links(root, target->box_id, target->section_id);
  if (!loaded) return fail(std::move(loaded.error()));
  const links::LinkItem* stored = find_link(*loaded, id);
  if (!stored) {
    return fail(fmt::format(
        "link not found: {}; pass the id of a link in this section (read_section shows it)", id));
  }
  // The version is computed again from the stored id, url and title. The agent's version must
  // match it, so a link changed since the agent's read is refused with nothing written.
  const std::string current = agent_version::link_version(stored->id, stored->url, stored->title);
  if (auto fresh =
          require_current_version(VersionKind::link, id, version, current, NOTHING_WRITTEN);
      !fresh) {
    return fail(std::move(fresh.error()));
  }

  // A url that normalises to the stored address counts as no change.
  const bool url_changes = address && *address != stored->url;
  const std::string next_url = url_changes ? *address : stored->url;
  const bool title_follows =
      url_changes && !new_title && text::trim(stored->title) == text::trim(stored->url);
  const std::string next_title = new_title ? *new_title : title_follows ? next_url : stored->title;
  const bool title_changes = next_title != stored->title;

  LinkEdited result;
  result.target = std::move(*target);
  result.link_id = id;
  // With nothing to change, the current values and version are returned without a write, and
  // changed keeps its default.
  if (!url_changes && !title_changes) {
    result.url = stored->url;
    result.title = stored->title;
    result.version = current;
    return result;
  }

  // Only changed fields are passed. nullopt leaves that field as stored.
  auto updated = links::update_section_link(
      root, result.target.box_id, result.target.section_id, id,
      url_changes ? std::optional<std::string_view>(next_url) : std::nullopt,
      title_changes ? std::optional<std::string_view>(next_title) : std::nullopt);
  if (!updated) return fail(std::move(updated.error()));
  result.url = next_url;
  result.title = next_title;
  // Report what the store keeps, which is what a later read shows.
  if (const links::LinkItem* after = find_link(*updated, id)) {
    result.url = after->url;
    result.title = after->title;
  }
  // The new version is computed from the values reported, which come from the store's list when
  // the id is found there.
  result.version = agent_version::link_version(id, result.url, result.title);
  result.changed = true;
  result.title_followed_url = title_follows;
  return result;
}

}  // namespace pelloria::agent_write
