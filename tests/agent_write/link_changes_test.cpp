/*
 * Exercises add_links and edit_link against a temporary workspace holding one box with a links
 * section and a notes section. Each test builds a Trip, which creates the box and holds the
 * workspace write lock for its whole life, calls an agent write function, then reads the section
 * back with links::load_section_links. Refusals are checked by their exact message and by the
 * section file being absent or unchanged. FailNthWrite injects an I/O error into one atomic file
 * creation to show how a partly finished add_links reports itself. Edit tests compute the expected
 * version token with agent_version::link_version from the link as stored.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "agent_version/agent_version.hpp"
#include "agent_write/agent_write_internal.hpp"
#include "base/fsx.hpp"
#include "base/uuid.hpp"
#include "links/links.hpp"
#include "support/workspace_fixture.hpp"
#include "write_lock/write_lock.hpp"

namespace pelloria::agent_write {
namespace {

using pelloria::testing::TempWorkspace;

// Fixed lower-case hyphenated ids, so tests can find links and compare ids exactly.
constexpr std::string_view LINK_A = "0b6e7c1a-4f0e-4a57-9d5e-2f1c3b7a9e01";
constexpr std::string_view LINK_B = "5d2f8e4b-7a1c-4e3d-8b6f-9c0a1e2d3f45";

// A box "Trip" with a links section and a notes section; this thread holds the write lock.
struct Trip {
  // Declared before guard, so the workspace exists when the lock is taken on its root and is
  // destroyed only after the lock is released.
  TempWorkspace ws;
  write_lock::WriteLockGuard guard =
      write_lock::acquire_with_timeout(ws.root(), std::chrono::seconds(5)).value();
  Trip() {
    // Runs after guard is initialised, so the box is created while the lock is already held; the
    // section named Reading is stored as trip/Reading.json.
    ws.box("trip", "box-1", "Trip",
           {{"s-links", "Reading", "links"}, {"s-notes", "Notes", "notes"}});
  }
  const fs::path& root() const { return ws.root(); }
  // Reads the links from disk, so assertions see what a later reader would see.
  std::vector<links::LinkItem> stored() const {
    return links::load_section_links(root(), "box-1", "s-links").value();
  }
};

// Makes the n-th call that reaches the create step of an atomic file write fail with EIO; every
// other step and call gets 0. The hook is installed for the object's lifetime and cleared in the
// destructor.
class FailNthWrite {
 public:
  explicit FailNthWrite(int n) {
    fsx::set_atomic_fault_for_testing([this, n](fsx::AtomicStep step) {
      if (step != fsx::AtomicStep::create) return 0;
      // Counting starts at one: with n = 3 the first two creates succeed and the third returns
      // EIO.
      return ++seen_ == n ? EIO : 0;
    });
  }
  ~FailNthWrite() { fsx::set_atomic_fault_for_testing(nullptr); }
  // Not copyable because the hook captures this; a copy would leave the hook counting in the
  // original.
  FailNthWrite(const FailNthWrite&) = delete;
  FailNthWrite& operator=(const FailNthWrite&) = delete;

 private:
  int seen_ = 0;
};

// Exact text every write function returns when the calling thread does not hold the write lock.
const std::string LOCK_NOT_HELD_TEXT = "internal error: the workspace write lock is not held";

// Addresses and titles are trimmed, an address with a scheme is kept as typed, a missing or blank
// title falls back to the stored address, and the results come back in input order with canonical
// ids.
TEST(AgentAddLinks, SavesInOrderWithNormalisedAddressesAndTitles) {
  Trip t;
  auto added = add_links(t.root(), "trip", "reading",
                         {{"  example.com ", std::nullopt},
                          {"https://Example.org/A?b#c", std::string(" \t ")},
                          {"mailto:ann@example.com", std::string("  Write to Ann  ")}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->target, (Target{"box-1", "Trip", "s-links", "Reading"}));
  ASSERT_EQ(added->created.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"https://example.com", "https://example.com"},
      {"https://Example.org/A?b#c", "https://Example.org/A?b#c"},
      {"mailto:ann@example.com", "Write to Ann"},
  };
  auto stored = t.stored();
  ASSERT_EQ(stored.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const CreatedLink& link = added->created[i];
    EXPECT_EQ(link.url, want[i].first);
    EXPECT_EQ(link.title, want[i].second);
    // Parsing and re-hyphenating the id must give it back unchanged, so the id is already in
    // canonical hyphenated form.
    EXPECT_EQ(link.id, uuid::hyphenated(uuid::parse(link.id).value()));
    EXPECT_EQ(stored[i], (links::LinkItem{link.id, link.url, link.title}));
  }
}

// The existing link has no title field; the new link must be appended after it.
TEST(AgentAddLinks, AppendsAfterExistingLinks) {
  Trip t;
  t.ws.write("trip/Reading.json",
             R"([{"id":")" + std::string(LINK_A) + R"(","url":"https://a.example.com"}])");
  // Box and section are named here by id (box-1, s-links); other tests use display names, in
  // either case.
  auto added = add_links(t.root(), "box-1", "s-links", {{"b.example.com", std::nullopt}});
  ASSERT_TRUE(added) << added.error();
  auto stored = t.stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, LINK_A);
  EXPECT_EQ(stored[1].id, added->created[0].id);
}

// Every refusal here happens before anything is stored, so the section file is never created; link
// numbers in messages count from 1.
TEST(AgentAddLinks, InputRefusalsSaveNothing) {
  // One more than the per-call limit of 200.
  std::vector<NewLink> too_many(201, NewLink{"example.com", std::nullopt});
  struct Case {
    const char* what;
    std::vector<NewLink> links;
    std::string message;
  };
  // In the third case link 2's title fails before link 3's ftp address is looked at, so the first
  // failing link wins; in the last case a link's address is checked before its title. Refused
  // addresses are quoted trimmed.
  const std::vector<Case> cases = {
      {"empty", {}, "links must not be empty"},
      {"201", too_many, "too many links: 201 (at most 200 per call)"},
      {"title with a line feed",
       {{"example.com", std::nullopt},
        {"example.org", std::string("Two\nlines")},
        {"ftp://x", std::nullopt}},
       "link 2: title must be one line"},
      {"title with a carriage return",
       {{"example.com", std::string(" A\rB ")}},
       "link 1: title must be one line"},
      {"address refused, trimmed in the message",
       {{"example.com", std::nullopt}, {"  ftp://files.example.com \n", std::nullopt}},
       "link 2: \"ftp://files.example.com\" is not a link pelloria can open; use http, https, "
       "mailto or tel, or a bare domain like example.com"},
      {"address before title",
       {{"readme.md", std::string("a\nb")}},
       "link 1: \"readme.md\" is not a link pelloria can open; use http, https, mailto or tel, or "
       "a bare domain like example.com"},
  };
  // A fresh Trip per case, so each starts with no links file.
  for (const Case& c : cases) {
    Trip t;
    EXPECT_EQ(add_links(t.root(), "Trip", "Reading", c.links).error(), c.message) << c.what;
    EXPECT_FALSE(t.ws.exists("trip/Reading.json")) << c.what;
  }
  {
    // Control case: the same call with one good link does store it, so the refusals above come
    // from the input and not the fixture.
    Trip t;
    EXPECT_EQ(add_links(t.root(), "Trip", "Reading", {{"example.com", std::nullopt}})
                  .value()
                  .created.size(),
              1u);
  }
}

TEST(AgentAddLinks, TargetRefusals) {
  Trip t;
  // The box is made unarchived, then box.json is overwritten with archived set to true.
  t.ws.box("old", "box-old", "Old", {{"s-old", "Links", "links"}});
  t.ws.write(
      "old/box.json",
      R"({"id":"box-old","name":"Old","archived":true,"sections":[{"id":"s-old","name":"Links","type":"links"}]})");
  const std::vector<NewLink> one = {{"example.com", std::nullopt}};
  EXPECT_EQ(add_links(t.root(), "Trip", "Notes", one).error(),
            "section \"Notes\" in box \"Trip\" is a notes section, not links");
  // An archived box is refused and no links file appears for it.
  EXPECT_EQ(add_links(t.root(), "Old", "Links", one).error(),
            "box \"Old\" is archived; restore it in the app before adding to it");
  EXPECT_FALSE(t.ws.exists("old/Links.json"));
}

TEST(AgentAddLinks, RefusedWithoutTheWriteLock) {
  TempWorkspace ws;
  ws.box("trip", "box-1", "Trip", {{"s-links", "Reading", "links"}});
  // Even an empty list gets the lock error, so the lock is checked before the input.
  EXPECT_EQ(add_links(ws.root(), "Trip", "Reading", {}).error(), LOCK_NOT_HELD_TEXT);
  EXPECT_FALSE(ws.exists("trip/Reading.json"));
}

TEST(AgentAddLinks, AStoreFailureKeepsTheEarlierLinksAndSaysSo) {
  Trip t;
  Result<AddedLinks> added;
  {
    FailNthWrite fault(3);
    added = add_links(t.root(), "Trip", "Reading",
                      {{"one.example.com", std::nullopt},
                       {"two.example.com", std::nullopt},
                       {"three.example.com", std::nullopt}});
  }
  ASSERT_FALSE(added);
  // Each link is saved by its own atomic write: the third create fails, and the message carries
  // the link number, the OS error text and the count of links already kept.
  EXPECT_EQ(added.error(),
            "link 3 could not be saved: cannot create link temp file: " + fsx::os_error(EIO) +
                "; 2 earlier link(s) of this call were already added");
  auto stored = t.stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].url, "https://one.example.com");
  EXPECT_EQ(stored[1].url, "https://two.example.com");
}

// A links file with LINK_A (its title a copy of its address, with blanks) and LINK_B (own title).
struct Edits : Trip {
  // LINK_A's title is its address with blanks around it, and it carries an extra field that edits
  // must keep.
  Edits() {
    ws.write(
        "trip/Reading.json",
        R"([{"id":")" + std::string(LINK_A) +
            R"(","url":"https://old.example.com","title":" https://old.example.com ","extra":1},)"
            R"({"id":")" +
            std::string(LINK_B) + R"(","url":"https://b.example.com","title":"Bee"}])");
  }
  // Token of the link as now stored, or an empty string when the id is absent, for comparison with
  // what edit_link reports.
  std::string version_of(std::string_view id) const {
    for (const auto& link : stored())
      if (link.id == id) return agent_version::link_version(link.id, link.url, link.title);
    return "";
  }
};

TEST(AgentEditLink, TitleCopyOfTheAddressFollowsANewAddress) {
  Edits e;
  // The id with a leading space is trimmed. Because the old title trimmed equals the old address,
  // it is replaced by the new normalised address, and title_followed_url reports that.
  auto edited = edit_link(e.root(), "Trip", "Reading", std::string(" ") + std::string(LINK_A),
                          e.version_of(LINK_A), std::nullopt, std::string("new.example.com"));
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->target, (Target{"box-1", "Trip", "s-links", "Reading"}));
  EXPECT_EQ(edited->link_id, LINK_A);
  EXPECT_EQ(edited->url, "https://new.example.com");
  EXPECT_EQ(edited->title, "https://new.example.com");
  EXPECT_TRUE(edited->changed);
  EXPECT_TRUE(edited->title_followed_url);
  // The returned version is the token of the newly stored link.
  EXPECT_EQ(edited->version, e.version_of(LINK_A));
  // The rewrite keeps the unknown extra field; the search expects it with a space after the colon,
  // as the file is written.
  EXPECT_NE(e.ws.read("trip/Reading.json").find("\"extra\": 1"), std::string::npos);
}

// LINK_B's own title Bee is not tied to its address and must stay.
TEST(AgentEditLink, OwnTitleStaysWhenTheAddressChanges) {
  Edits e;
  auto edited = edit_link(e.root(), "Trip", "Reading", LINK_B, e.version_of(LINK_B), std::nullopt,
                          std::string("https://c.example.com"));
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->url, "https://c.example.com");
  EXPECT_EQ(edited->title, "Bee");
  EXPECT_TRUE(edited->changed);
  EXPECT_FALSE(edited->title_followed_url);
  EXPECT_EQ(e.stored()[1], (links::LinkItem{std::string(LINK_B), "https://c.example.com", "Bee"}));
}

// Only the title is given: it is trimmed, the address is unchanged, and the returned version
// matches the new stored state.
TEST(AgentEditLink, NewTitleOnly) {
  Edits e;
  auto edited = edit_link(e.root(), "Trip", "Reading", LINK_B, e.version_of(LINK_B),
                          std::string("  Bees  "), std::nullopt);
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->title, "Bees");
  EXPECT_EQ(edited->url, "https://b.example.com");
  EXPECT_TRUE(edited->changed);
  EXPECT_EQ(edited->version, e.version_of(LINK_B));
}

// The token is accepted with surrounding blanks and a capital V (" V:" plus the part after "v:"),
// and a title and address equal to the stored ones after trimming and normalising cause no write
// at all.
TEST(AgentEditLink, NothingWrittenWhenNothingDiffers) {
  Edits e;
  const std::string before = e.ws.read("trip/Reading.json");
  const std::string current = e.version_of(LINK_B);
  auto edited = edit_link(e.root(), "Trip", "Reading", LINK_B, " V:" + current.substr(2) + "\n",
                          std::string("Bee"), std::string(" b.example.com "));
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_FALSE(edited->changed);
  EXPECT_FALSE(edited->title_followed_url);
  EXPECT_EQ(edited->version, current);
  EXPECT_EQ(edited->url, "https://b.example.com");
  EXPECT_EQ(edited->title, "Bee");
  EXPECT_EQ(e.ws.read("trip/Reading.json"), before);

  // The title that copies the address does not follow an address that normalises to the same.
  auto same_url = edit_link(e.root(), "Trip", "Reading", LINK_A, e.version_of(LINK_A), std::nullopt,
                            std::string("https://old.example.com"));
  ASSERT_TRUE(same_url) << same_url.error();
  EXPECT_FALSE(same_url->changed);
  EXPECT_FALSE(same_url->title_followed_url);
  EXPECT_EQ(same_url->title, " https://old.example.com ");
  EXPECT_EQ(e.ws.read("trip/Reading.json"), before);
}

// Ids match exactly, so the upper-case form of LINK_B is not found; an id of blanks is trimmed to
// empty in the message; a stale token is refused even when the edit would change nothing; and a
// malformed token is quoted trimmed. No case may touch the file.
TEST(AgentEditLink, Refusals) {
  Edits e;
  const std::string before = e.ws.read("trip/Reading.json");
  const std::string current = e.version_of(LINK_B);
  std::string upper(LINK_B);
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  using Opt = std::optional<std::string_view>;
  struct Case {
    const char* what;
    std::string id;
    std::string version;
    Opt title;
    Opt url;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"blank title", std::string(LINK_B), current, " \n ", std::nullopt, "title is empty"},
      {"two-line title", std::string(LINK_B), current, "a\nb", std::nullopt,
       "title must be one line"},
      {"nothing", std::string(LINK_B), current, std::nullopt, std::nullopt,
       "nothing to change: pass title, url or both"},
      {"bad address", std::string(LINK_B), current, std::nullopt, " file:///etc/passwd ",
       "\"file:///etc/passwd\" is not a link pelloria can open; use http, https, mailto or tel, "
       "or a bare domain like example.com"},
      {"empty id", "  ", current, "T", std::nullopt, "invalid link id: "},
      {"id in capitals", upper, current, "T", std::nullopt,
       "link not found: " + upper +
           "; pass the id of a link in this section (read_section shows it)"},
      {"stale token, nothing would change", std::string(LINK_B), "v:00000000", "Bee", std::nullopt,
       "the link " + std::string(LINK_B) +
           " changed since you read it; read it again with read_section and retry with its new "
           "version. Nothing was written."},
      {"malformed token", std::string(LINK_B), " v:12 ", "New", std::nullopt,
       "version must be the v:xxxxxxxx value that read_section printed for this link (got "
       "\"v:12\"); copy it from the read. Nothing was written."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit_link(e.root(), "Trip", "Reading", c.id, c.version, c.title, c.url).error(),
              c.message)
        << c.what;
  }
  EXPECT_EQ(e.ws.read("trip/Reading.json"), before);
}

// Empty id, empty version and no fields would each be refused on their own, so the lock error
// shows the lock is checked first.
TEST(AgentEditLink, RefusedWithoutTheWriteLock) {
  TempWorkspace ws;
  EXPECT_EQ(edit_link(ws.root(), "Trip", "Reading", "", "", std::nullopt, std::nullopt).error(),
            LOCK_NOT_HELD_TEXT);
}

}  // namespace
}  // namespace pelloria::agent_write
