// The section reads of one read call, with the root listing handed to every store call.
#include "reader/sections.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "agent_write/agent_write.hpp"
#include "base/text.hpp"
#include "reader/lookup.hpp"

namespace pelloria::reader::detail {

Result<workspace::Outline> outline(const fs::path& root, workspace::RootListing& listing,
                                   unsigned threads) {
  auto read = workspace::outline_readonly(
      root, listing, [threads](std::size_t count, const std::function<void(std::size_t)>& work) {
        for_each_parallel(count, threads, work);
      });
  if (read) workspace::resolve_listed_root(root, listing);
  return read;
}

void for_each_parallel(std::size_t count, unsigned threads,
                       const std::function<void(std::size_t)>& work) {
  std::size_t used = std::min<std::size_t>(threads, count);
  if (threads == 0) {
    // A thread costs about as much to start as a few small reads: a small workspace is read on
    // fewer threads, at least eight calls each.
    used = std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1U, 8U),
                                 (count + 7) / 8);
  }
  if (used <= 1) {
    for (std::size_t i = 0; i < count; ++i)
      work(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> failures(count);
  std::atomic<bool> failed{false};
  const auto run = [&] {
    for (;;) {
      // Once a call has failed the answer is lost anyway: the others stop taking work.
      if (failed.load(std::memory_order_relaxed)) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        work(i);
      } catch (...) {
        failures[i] = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(used - 1);
    for (std::size_t t = 1; t < used; ++t) {
      try {
        helpers.emplace_back(run);
      } catch (const std::system_error&) {
        break;  // the threads already started, and this one, do the work
      }
    }
    run();
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

Result<Located> locate(const fs::path& root, workspace::RootListing& listing, std::string_view box,
                       std::string_view section) {
  auto read = outline(root, listing, 0);
  if (!read) return std::unexpected(std::move(read.error()));
  Located out{.outline = std::move(*read)};
  auto found_box = find_box(out.outline.boxes, box);
  if (!found_box) return std::unexpected(std::move(found_box.error()));
  out.box = *found_box;
  auto found_section = find_section(*out.box, section);
  if (!found_section) return std::unexpected(std::move(found_section.error()));
  out.section = *found_section;
  return out;
}

Result<std::vector<files::FileMetadata>> files_of(const Source& source,
                                                  const workspace::BoxMeta& box,
                                                  const workspace::Section& section) {
  return files::list_section_files(source.root, box.id, section.id, source.listing);
}

Result<tasks::TaskSectionReadout> tasks_of(const Source& source, const workspace::BoxMeta& box,
                                           const workspace::Section& section) {
  return tasks::read_section_tasks_readonly(source.root, box.id, section.id, source.listing);
}

Result<notes::NotesReadout> notes_of(const Source& source, const workspace::BoxMeta& box,
                                     const workspace::Section& section) {
  return notes::read_section_notes_readonly(source.root, box.id, section.id, source.listing);
}

Result<std::vector<links::LinkItem>> links_of(const Source& source, const workspace::BoxMeta& box,
                                              const workspace::Section& section) {
  return links::load_section_links(source.root, box.id, section.id, source.listing);
}

agent_version::SectionInventory inventory_of(const Source& source, const workspace::BoxMeta& box,
                                             const workspace::Section& section) {
  return agent_write::section_inventory(source.root, box, section, source.listing);
}

void quote_lines(std::string_view text, std::string_view indent, std::vector<std::string>& lines) {
  for (std::string_view line : split_lines(text)) {
    if (text::trim(line).empty()) continue;
    std::string out(indent);
    out += "  > ";
    out += line;
    lines.push_back(std::move(out));
  }
}

}  // namespace pelloria::reader::detail
