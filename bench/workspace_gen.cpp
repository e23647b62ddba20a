// The seeded benchmark workspace: a small deterministic generator (splitmix64, so that every
// platform gives the same bytes) writing box folders with the stores' own encoders.
#include "workspace_gen.hpp"

#include <array>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "notes/notes.hpp"
#include "tasks/tasks.hpp"

namespace pelloria::bench {

namespace fs = std::filesystem;

namespace {

// Each call to next() adds a fixed step to the state and scrambles the result, so two generators
// built from the same seed give the same sequence, and every later draw depends on how many draws
// came before it.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // below() reduces next() modulo n into [0, n). chance(30) is true when below(100) falls in
  // 0..29.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(std::size_t percent) { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::string_view, 40> ASCII_WORDS{
    "plan",    "meeting", "garden",  "invoice", "travel", "budget",  "review",  "draft",
    "kitchen", "paint",   "fence",   "doctor",  "school", "project", "backlog", "release",
    "notes",   "call",    "email",   "report",  "design", "bike",    "repair",  "order",
    "book",    "ticket",  "summer",  "winter",  "market", "client",  "server",  "deploy",
    "holiday", "recipe",  "grocery", "family",  "friend", "concert", "museum",  "lesson"};

constexpr std::array<std::string_view, 24> OTHER_WORDS{
    "прораб", "встреча", "ремонт",   "отпуск", "Straße", "Gemüse", "Übung",    "Käse",
    "café",   "crème",   "naïve",    "façade", "会議",   "計画",   "買い物",   "旅行",
    "ΟΔΟΣ",   "σχέδιο",  "ｆｕｌｌ", "ﬁle",    "Ärger",  "ёлка",   "İstanbul", "Øresund"};

// Builds a UUID-shaped string from two draws. The third group always starts with a literal 4. The
// fourth group is 0x8000 ORed with 14 bits of b, so its first hex digit is 8, 9, a or b.
std::string uuid(Random& random) {
  const std::uint64_t a = random.next();
  const std::uint64_t b = random.next();
  return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xffff, a & 0xfff,
                     0x8000 | ((b >> 48) & 0x3fff), b & 0xffffffffffffULL);
}

// Joins `count` words with single spaces. When non_ascii is set, each word has a 30% chance of
// coming from OTHER_WORDS; otherwise it comes from ASCII_WORDS.
std::string words(Random& random, std::size_t count, bool non_ascii) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    if (non_ascii && random.chance(30)) {
      out += OTHER_WORDS[random.below(OTHER_WORDS.size())];
    } else {
      out += ASCII_WORDS[random.below(ASCII_WORDS.size())];
    }
  }
  // Upper-cases only an ASCII lowercase first byte, for example "plan call" becoming "Plan call".
  // A leading non-ASCII word is left unchanged, because its first byte is not in 'a'..'z'.
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

// Creates the parent folders and then truncates and rewrites the file. A folder that cannot be
// created or a failed write becomes a failing Status naming the path.
Status write(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    return fail(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return fail(fmt::format("cannot write {}", path.string()));
  return {};
}

std::string json_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

struct SectionPlan {
  std::string id;
  std::string name;
  std::string_view type;
};

// Top-level lists hold 4..11 tasks and nested lists 0..2. Subtasks are drawn only while depth is
// below 2, so a tree has at most three levels.
std::vector<tasks::TaskItem> make_tasks(Random& random, bool non_ascii, bool rare, int depth = 0) {
  std::vector<tasks::TaskItem> list;
  const std::size_t count = depth == 0 ? 4 + random.below(8) : random.below(3);
  for (std::size_t i = 0; i < count; ++i) {
    tasks::TaskItem task;
    task.id = uuid(random);
    task.text = words(random, 2 + random.below(5), non_ascii);
    task.done = random.chance(30);
    if (random.chance(40)) task.note = words(random, 5 + random.below(20), non_ascii);
    // Only the first top-level task of a rare list gets RARE_WORD. A task whose note was not drawn
    // ends up with a note of just a space and the word.
    if (rare && depth == 0 && i == 0) task.note += std::string(" ") + std::string(RARE_WORD);
    if (depth < 2 && random.chance(25))
      task.subtasks = make_tasks(random, non_ascii, false, depth + 1);
    list.push_back(std::move(task));
  }
  return list;
}

// A "# " heading of three words, then 3..17 lines. About one line in five starts with "- ".
std::string make_page(Random& random, bool non_ascii) {
  std::string body = "# " + words(random, 3, non_ascii) + "\n\n";
  const std::size_t lines = 3 + random.below(15);
  for (std::size_t i = 0; i < lines; ++i) {
    body += random.chance(20) ? "- " : "";
    body += words(random, 4 + random.below(14), non_ascii) + "\n";
  }
  return body;
}

// Every draw comes from the shared generator in a fixed order. Moving, adding or removing a draw
// changes the bytes of this box and of every box and inbox entry after it.
Status write_box(const fs::path& root, Random& random, std::size_t index, const GenOptions& options,
                 const std::vector<std::string>& groups) {
  const bool non_ascii = index % 2 == 1;
  // A rare_every of 0 turns the rare word off. Otherwise boxes 0, rare_every, 2·rare_every and so
  // on carry it.
  const bool rare = options.rare_every != 0 && index % options.rare_every == 0;
  const std::string folder = fmt::format("box-{:05}", index);
  const fs::path dir = root / folder;
  const std::string box_id = uuid(random);
  const std::string box_name = words(random, 2, non_ascii) + fmt::format(" {}", index);

  std::vector<SectionPlan> sections;
  const std::array<std::pair<std::string_view, std::string_view>, 11> layout{{
      {"Tasks", "tasks"},
      {"Errands", "tasks"},
      {"Later", "tasks"},
      {"Ideas", "tasks"},
      {"Notes", "notes"},
      {"Journal", "notes"},
      {"Drafts", "notes"},
      {"Links", "links"},
      {"Reading", "links"},
      {"Files", "drop"},
      {"Scans", "drop"},
  }};
  for (const auto& [name, type] : layout)
    sections.push_back({uuid(random), std::string(name), type});

  // The box document is written by hand with its keys in alphabetical order. Index 49, 99 and so
  // on are archived.
  std::string doc = "{\n  \"archived\" : " + std::string(index % 50 == 49 ? "true" : "false");
  // Boxes with index % 4 == 3 have no group. The others take groups[index % 5], for example box 6
  // getting groups[1].
  if (!groups.empty() && index % 4 != 3) {
    doc += ",\n  \"group\" : " + json_text(groups[index % groups.size()]);
  }
  doc += ",\n  \"id\" : " + json_text(box_id) + ",\n  \"name\" : " + json_text(box_name) +
         ",\n  \"sections\" : [\n";
  for (std::size_t i = 0; i < sections.size(); ++i) {
    doc +=
        "    {\n      \"createdAt\" : 700000000.5,\n      \"id\" : " + json_text(sections[i].id) +
        ",\n      \"name\" : " + json_text(sections[i].name) +
        ",\n      \"type\" : " + json_text(sections[i].type) + "\n    }" +
        (i + 1 < sections.size() ? ",\n" : "\n");
  }
  doc += "  ],\n  \"version\" : 3\n}";
  if (auto ok = write(dir / "box.json", doc); !ok) return ok;

  // The rare word goes only into the first tasks section in layout order, "Tasks". The flag is
  // cleared after that section whatever it drew.
  bool rare_left = rare;
  for (const SectionPlan& section : sections) {
    if (section.type == "tasks") {
      auto list = make_tasks(random, non_ascii, rare_left);
      rare_left = false;
      if (auto ok = write(dir / (section.name + ".json"), tasks::encode_tasks(list)); !ok)
        return ok;
    } else if (section.type == "notes") {
      std::vector<notes::IndexEntry> entries;
      const std::size_t pages = 1 + random.below(4);
      for (std::size_t p = 0; p < pages; ++p) {
        notes::IndexEntry entry{uuid(random), "2025-03-01T10:00:00Z"};
        if (auto ok = write(dir / section.name / (entry.id + ".md"), make_page(random, non_ascii));
            !ok)
          return ok;
        entries.push_back(std::move(entry));
      }
      if (auto ok = write(dir / section.name / "pages.json", notes::encode_index(entries)); !ok)
        return ok;
    } else if (section.type == "links") {
      std::string links = "[";
      const std::size_t count = random.below(8);
      for (std::size_t l = 0; l < count; ++l) {
        if (l > 0) links += ",";
        links +=
            "\n  {\n    \"id\" : " + json_text(uuid(random)) +
            ",\n    \"title\" : " + json_text(words(random, 3, non_ascii)) +
            ",\n    \"url\" : " + json_text(fmt::format("https://example.org/{}/{}", index, l)) +
            "\n  }";
      }
      // Zero links give "[]". Otherwise the list closes on its own line after the last entry.
      links += count > 0 ? "\n]" : "]";
      if (auto ok = write(dir / (section.name + ".json"), links); !ok) return ok;
    } else {
      // Drop sections get 0..3 text files. Their folder is created even when there are none, and a
      // failure to create it is not reported. The file bodies are always ASCII words.
      const std::size_t count = random.below(4);
      std::error_code ec;
      fs::create_directories(dir / section.name, ec);
      for (std::size_t f = 0; f < count; ++f) {
        const std::string name = fmt::format("{} {}.txt", words(random, 2, non_ascii), f);
        if (auto ok = write(dir / section.name / name, words(random, 20, false)); !ok) return ok;
      }
    }
  }
  return {};
}

}  // namespace

Status generate_workspace(const fs::path& root, const GenOptions& options) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", root.string(), ec.message()));
  // generate_workspace refuses to write into a folder that already holds anything. For that reason
  // generate_into removes the folder first.
  if (!fs::is_empty(root, ec)) return fail(fmt::format("{} is not empty", root.string()));
  Random random(options.seed);
  const std::vector<std::string> groups{"Personal", "Work", "Family", "Проекты", "Hobbies"};
  std::string index = "[";
  for (std::size_t i = 0; i < groups.size(); ++i)
    index += (i > 0 ? ",\n  " : "\n  ") + json_text(groups[i]);
  index += "\n]";
  if (auto ok = write(root / "groups.json", index); !ok) return ok;
  // Boxes are written in index order from one generator. Box i's bytes therefore depend only on
  // the seed and i, and a larger workspace begins with the same boxes as a smaller one of the same
  // seed.
  for (std::size_t i = 0; i < options.boxes; ++i) {
    if (auto ok = write_box(root, random, i, options, groups); !ok) return ok;
  }
  // The twenty inbox entries are drawn after all the boxes, so their ids and words change with the
  // box count. Their createdAt days run from 01 to 20, and odd entries may hold non-ASCII words.
  std::string inbox = "[";
  for (std::size_t i = 0; i < 20; ++i) {
    if (i > 0) inbox += ",";
    inbox += fmt::format(
        "\n  {{\"id\" : {}, \"kind\" : \"note\", \"caption\" : {}, \"note\" : {}, "
        "\"createdAt\" : \"2025-03-{:02}T08:00:00Z\"}}",
        json_text(uuid(random)), json_text(words(random, 4, i % 2 == 1)),
        json_text(words(random, 12, i % 2 == 1)), 1 + i);
  }
  inbox += "\n]";
  return write(root / "Inbox" / "inbox.json", inbox);
}

}  // namespace pelloria::bench
