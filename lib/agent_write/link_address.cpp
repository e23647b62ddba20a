/*
 * Decides whether an agent's link text becomes a stored address. normalize_external_url first
 * checks UTF-8, trims the text and refuses control characters, backslashes and angle brackets. It
 * then looks for a scheme: http and https must parse as WHATWG URLs with a host, mailto and tel
 * need only a general parse, and every other scheme is refused. Text with no scheme, or with a
 * "host:port" that merely looks like one, goes to normalize_bare_host. That function prefixes
 * https and judges the parsed host with is_plausible_bare_host, using the sorted top-level domain
 * table and two small lists of file-like names. All tables are compile-time constants, so calls
 * share no mutable state.
 */
#include "agent_write/link_address.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/text.hpp"

namespace pelloria::agent_write {
namespace {

// Every name is lowercase ASCII; names beginning with "xn--" are judged by rule instead.
// clang-format off
constexpr std::array<std::string_view, 1287> kKnownTlds = {
    "aaa", "aarp", "abb", "abbott", "abbvie", "abc", "able", "abogado", "abudhabi", "ac",
    "academy", "accenture", "accountant", "accountants", "aco", "actor", "ad", "ads", "adult",
    "ae", "aeg", "aero", "aetna", "af", "afl", "africa", "ag", "agakhan", "agency", "ai", "aig",
    "airbus", "airforce", "airtel", "akdn", "al", "alibaba", "alipay", "allfinanz", "allstate",
    "ally", "alsace", "alstom", "am", "amazon", "americanexpress", "americanfamily", "amex",
    "amfam", "amica", "amsterdam", "analytics", "android", "anquan", "anz", "ao", "aol",
    "apartments", "app", "apple", "aq", "aquarelle", "ar", "arab", "aramco", "archi", "army",
    "arpa", "art", "arte", "as", "asda", "asia", "associates", "at", "athleta", "attorney", "au",
    "auction", "audi", "audible", "audio", "auspost", "author", "auto", "autos", "aw", "aws",
    "ax", "axa", "az", "azure", "ba", "baby", "baidu", "banamex", "band", "bank", "bar",
    "barcelona", "barclaycard", "barclays", "barefoot", "bargains", "baseball", "basketball",
    "bauhaus", "bayern", "bb", "bbc", "bbt", "bbva", "bcg", "bcn", "bd", "be", "beats", "beauty",
    "beer", "berlin", "best", "bestbuy", "bet", "bf", "bg", "bh", "bharti", "bi", "bible", "bid",
    "bike", "bing", "bingo", "bio", "biz", "bj", "black", "blackfriday", "blockbuster", "blog",
    "bloomberg", "blue", "bm", "bms", "bmw", "bn", "bnpparibas", "bo", "boats", "boehringer",
    "bofa", "bom", "bond", "boo", "book", "booking", "bosch", "bostik", "boston", "bot",
    "boutique", "box", "br", "bradesco", "bridgestone", "broadway", "broker", "brother",
    "brussels", "bs", "bt", "build", "builders", "business", "buy", "buzz", "bv", "bw", "by",
    "bz", "bzh", "ca", "cab", "cafe", "cal", "call", "calvinklein", "cam", "camera", "camp",
    "canon", "capetown", "capital", "capitalone", "car", "caravan", "cards", "care", "career",
    "careers", "cars", "casa", "case", "cash", "casino", "cat", "catering", "catholic", "cba",
    "cbn", "cbre", "cc", "cd", "center", "ceo", "cern", "cf", "cfa", "cfd", "cg", "ch", "chanel",
    "channel", "charity", "chase", "chat", "cheap", "chintai", "christmas", "chrome", "church",
    "ci", "cipriani", "circle", "cisco", "citadel", "citi", "citic", "city", "ck", "cl", "claims",
    "cleaning", "click", "clinic", "clinique", "clothing", "cloud", "club", "clubmed", "cm", "cn",
    "co", "coach", "codes", "coffee", "college", "cologne", "com", "commbank", "community",
    "company", "compare", "computer", "comsec", "condos", "construction", "consulting", "contact",
    "contractors", "cooking", "cool", "coop", "corsica", "country", "coupon", "coupons",
    "courses", "cpa", "cr", "credit", "creditcard", "creditunion", "cricket", "crown", "crs",
    "cruise", "cruises", "cu", "cuisinella", "cv", "cw", "cx", "cy", "cymru", "cyou", "cz", "dad",
    "dance", "data", "date", "dating", "datsun", "day", "dclk", "dds", "de", "deal", "dealer",
    "deals", "degree", "delivery", "dell", "deloitte", "delta", "democrat", "dental", "dentist",
    "desi", "design", "dev", "dhl", "diamonds", "diet", "digital", "direct", "directory",
    "discount", "discover", "dish", "diy", "dj", "dk", "dm", "dnp", "do", "docs", "doctor", "dog",
    "domains", "dot", "download", "drive", "dtv", "dubai", "dupont", "durban", "dvag", "dvr",
    "dz", "earth", "eat", "ec", "eco", "edeka", "edu", "education", "ee", "eg", "email", "emerck",
    "energy", "engineer", "engineering", "enterprises", "epson", "equipment", "er", "ericsson",
    "erni", "es", "esq", "estate", "et", "eu", "eurovision", "eus", "events", "exchange",
    "expert", "exposed", "express", "extraspace", "fage", "fail", "fairwinds", "faith", "family",
    "fan", "fans", "farm", "farmers", "fashion", "fast", "fedex", "feedback", "ferrari",
    "ferrero", "fi", "fidelity", "fido", "film", "final", "finance", "financial", "fire",
    "firestone", "firmdale", "fish", "fishing", "fit", "fitness", "fj", "fk", "flickr", "flights",
    "flir", "florist", "flowers", "fly", "fm", "fo", "foo", "food", "football", "ford", "forex",
    "forsale", "forum", "foundation", "fox", "fr", "free", "fresenius", "frl", "frogans",
    "frontier", "ftr", "fujitsu", "fun", "fund", "furniture", "futbol", "fyi", "ga", "gal",
    "gallery", "gallo", "gallup", "game", "games", "gap", "garden", "gay", "gb", "gbiz", "gd",
    "gdn", "ge", "gea", "gent", "genting", "george", "gf", "gg", "ggee", "gh", "gi", "gift",
    "gifts", "gives", "giving", "gl", "glass", "gle", "global", "globo", "gm", "gmail", "gmbh",
    "gmo", "gmx", "gn", "godaddy", "gold", "goldpoint", "golf", "goodyear", "goog", "google",
    "gop", "got", "gov", "gp", "gq", "gr", "grainger", "graphics", "gratis", "green", "gripe",
    "grocery", "group", "gs", "gt", "gu", "gucci", "guge", "guide", "guitars", "guru", "gw", "gy",
    "hair", "hamburg", "hangout", "haus", "hbo", "hdfc", "hdfcbank", "health", "healthcare",
    "help", "helsinki", "here", "hermes", "hiphop", "hisamitsu", "hitachi", "hiv", "hk", "hkt",
    "hm", "hn", "hockey", "holdings", "holiday", "homedepot", "homegoods", "homes", "homesense",
    "honda", "horse", "hospital", "host", "hosting", "hot", "hotels", "hotmail", "house", "how",
    "hr", "hsbc", "ht", "hu", "hughes", "hyatt", "hyundai", "ibm", "icbc", "ice", "icu", "id",
    "ie", "ieee", "ifm", "ikano", "il", "im", "imamat", "imdb", "immo", "immobilien", "in", "inc",
    "industries", "infiniti", "info", "ing", "ink", "institute", "insurance", "insure", "int",
    "international", "intuit", "investments", "io", "ipiranga", "iq", "ir", "irish", "is",
    "ismaili", "ist", "istanbul", "it", "itau", "itv", "jaguar", "java", "jcb", "je", "jeep",
    "jetzt", "jewelry", "jio", "jll", "jm", "jmp", "jnj", "jo", "jobs", "joburg", "jot", "joy",
    "jp", "jpmorgan", "jprs", "juegos", "juniper", "kaufen", "kddi", "ke", "kerryhotels",
    "kerryproperties", "kfh", "kg", "kh", "ki", "kia", "kids", "kim", "kindle", "kitchen", "kiwi",
    "km", "kn", "koeln", "komatsu", "kosher", "kp", "kpmg", "kpn", "kr", "krd", "kred",
    "kuokgroup", "kw", "ky", "kyoto", "kz", "la", "lacaixa", "lamborghini", "lamer", "land",
    "landrover", "lanxess", "lasalle", "lat", "latino", "latrobe", "law", "lawyer", "lb", "lc",
    "lds", "lease", "leclerc", "lefrak", "legal", "lego", "lexus", "lgbt", "li", "lidl", "life",
    "lifeinsurance", "lifestyle", "lighting", "like", "lilly", "limited", "limo", "lincoln",
    "link", "live", "living", "lk", "llc", "llp", "loan", "loans", "locker", "locus", "lol",
    "london", "lotte", "lotto", "love", "lpl", "lplfinancial", "lr", "ls", "lt", "ltd", "ltda",
    "lu", "lundbeck", "luxe", "luxury", "lv", "ly", "ma", "madrid", "maif", "maison", "makeup",
    "man", "management", "mango", "map", "market", "marketing", "markets", "marriott",
    "marshalls", "mattel", "mba", "mc", "mckinsey", "md", "me", "med", "media", "meet",
    "melbourne", "meme", "memorial", "men", "menu", "merck", "merckmsd", "mg", "mh", "miami",
    "microsoft", "mil", "mini", "mint", "mit", "mitsubishi", "mk", "ml", "mlb", "mls", "mm",
    "mma", "mn", "mo", "mobi", "mobile", "moda", "moe", "moi", "mom", "monash", "money",
    "monster", "mormon", "mortgage", "moscow", "moto", "motorcycles", "mov", "movie", "mp", "mq",
    "mr", "ms", "msd", "mt", "mtn", "mtr", "mu", "museum", "music", "mv", "mw", "mx", "my", "mz",
    "na", "nab", "nagoya", "name", "navy", "nba", "nc", "ne", "nec", "net", "netbank", "netflix",
    "network", "neustar", "new", "news", "next", "nextdirect", "nexus", "nf", "nfl", "ng", "ngo",
    "nhk", "ni", "nico", "nike", "nikon", "ninja", "nissan", "nissay", "nl", "no", "nokia",
    "norton", "now", "nowruz", "nowtv", "np", "nr", "nra", "nrw", "ntt", "nu", "nyc", "nz", "obi",
    "observer", "office", "okinawa", "olayan", "olayangroup", "ollo", "om", "omega", "one", "ong",
    "onl", "online", "ooo", "open", "oracle", "orange", "org", "organic", "origins", "osaka",
    "otsuka", "ott", "ovh", "pa", "page", "panasonic", "paris", "pars", "partners", "parts",
    "party", "pay", "pccw", "pe", "pet", "pf", "pfizer", "pg", "ph", "pharmacy", "phd", "philips",
    "phone", "photo", "photography", "photos", "physio", "pics", "pictet", "pictures", "pid",
    "pin", "ping", "pink", "pioneer", "pizza", "pk", "pl", "place", "play", "playstation",
    "plumbing", "plus", "pm", "pn", "pnc", "pohl", "poker", "politie", "porn", "post", "pr",
    "praxi", "press", "prime", "pro", "prod", "productions", "prof", "progressive", "promo",
    "properties", "property", "protection", "pru", "prudential", "ps", "pt", "pub", "pw", "pwc",
    "py", "qa", "qpon", "quebec", "quest", "racing", "radio", "re", "read", "realestate",
    "realtor", "realty", "recipes", "red", "redumbrella", "rehab", "reise", "reisen", "reit",
    "reliance", "ren", "rent", "rentals", "repair", "report", "republican", "rest", "restaurant",
    "review", "reviews", "rexroth", "rich", "richardli", "ricoh", "ril", "rio", "rip", "ro",
    "rocks", "rodeo", "rogers", "room", "rs", "rsvp", "ru", "rugby", "ruhr", "run", "rw", "rwe",
    "ryukyu", "sa", "saarland", "safe", "safety", "sakura", "sale", "salon", "samsclub",
    "samsung", "sandvik", "sandvikcoromant", "sanofi", "sap", "sarl", "sas", "save", "saxo", "sb",
    "sbi", "sbs", "sc", "scb", "schaeffler", "schmidt", "scholarships", "school", "schule",
    "schwarz", "science", "scot", "sd", "se", "search", "seat", "secure", "security", "seek",
    "select", "sener", "services", "seven", "sew", "sex", "sexy", "sfr", "sg", "sh", "shangrila",
    "sharp", "shell", "shia", "shiksha", "shoes", "shop", "shopping", "shouji", "show", "si",
    "silk", "sina", "singles", "site", "sj", "sk", "ski", "skin", "sky", "skype", "sl", "sling",
    "sm", "smart", "smile", "sn", "sncf", "so", "soccer", "social", "softbank", "software",
    "sohu", "solar", "solutions", "song", "sony", "soy", "spa", "space", "sport", "spot", "sr",
    "srl", "ss", "st", "stada", "staples", "star", "statebank", "statefarm", "stc", "stcgroup",
    "stockholm", "storage", "store", "stream", "studio", "study", "style", "su", "sucks",
    "supplies", "supply", "support", "surf", "surgery", "suzuki", "sv", "swatch", "swiss", "sx",
    "sy", "sydney", "systems", "sz", "tab", "taipei", "talk", "taobao", "target", "tatamotors",
    "tatar", "tattoo", "tax", "taxi", "tc", "tci", "td", "tdk", "team", "tech", "technology",
    "tel", "temasek", "tennis", "teva", "tf", "tg", "th", "thd", "theater", "theatre", "tiaa",
    "tickets", "tienda", "tips", "tires", "tirol", "tj", "tjmaxx", "tjx", "tk", "tkmaxx", "tl",
    "tm", "tmall", "tn", "to", "today", "tokyo", "tools", "top", "toray", "toshiba", "total",
    "tours", "town", "toyota", "toys", "tr", "trade", "trading", "training", "travel",
    "travelers", "travelersinsurance", "trust", "trv", "tt", "tube", "tui", "tunes", "tushu",
    "tv", "tvs", "tw", "tz", "ua", "ubank", "ubs", "ug", "uk", "unicom", "university", "uno",
    "uol", "ups", "us", "uy", "uz", "va", "vacations", "vana", "vanguard", "vc", "ve", "vegas",
    "ventures", "verisign", "versicherung", "vet", "vg", "vi", "viajes", "video", "vig", "viking",
    "villas", "vin", "vip", "virgin", "visa", "vision", "viva", "vivo", "vlaanderen", "vn",
    "vodka", "volvo", "vote", "voting", "voto", "voyage", "vu", "wales", "walmart", "walter",
    "wang", "wanggou", "watch", "watches", "weather", "weatherchannel", "web", "webcam", "weber",
    "website", "wed", "wedding", "weibo", "weir", "wf", "whoswho", "wien", "wiki", "williamhill",
    "win", "windows", "wine", "winners", "wme", "woodside", "work", "works", "world", "wow", "ws",
    "wtc", "wtf", "xbox", "xerox", "xihuan", "xin", "xxx", "xyz", "yachts", "yahoo", "yamaxun",
    "yandex", "ye", "yodobashi", "yoga", "yokohama", "you", "youtube", "yt", "yun", "za",
    "zappos", "zara", "zero", "zip", "zm", "zone", "zuerich", "zw",
};
// clang-format on
static_assert(std::ranges::adjacent_find(kKnownTlds, std::greater_equal<>()) == kKnownTlds.end(),
              "the table must be sorted without repeats");

// Two-letter top-level domains that are also common file extensions.
constexpr std::array<std::string_view, 18> kExtensionTlds = {
    "md", "sh", "rs", "py", "pl", "ps", "io", "ai", "co",
    "me", "so", "ls", "cc", "in", "it", "is", "as", "pm",
};

// First labels that make "name.ext" look like a file rather than a site.
constexpr std::array<std::string_view, 30> kFileLikeLabels = {
    "readme",  "license", "licence", "changelog", "contributing", "makefile", "index",  "main",
    "setup",   "install", "build",   "run",       "start",        "init",     "config", "test",
    "tests",   "lib",     "mod",     "app",       "src",          "util",     "utils",  "script",
    "scripts", "deploy",  "server",  "client",    "package",      "demo",
};

// A linear scan, used for the two small unsorted lists. The sorted kKnownTlds table is searched by
// binary_search in is_known_tld instead.
bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Only the bytes A to Z change, so the bytes of a UTF-8 sequence stay as they are. For example,
// "HTTPS" becomes "https".
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool has_js_whitespace(std::string_view valid) {
  // The loop advances only through next_char moving pos forward, one decoded character at a time.
  // It assumes valid UTF-8, which normalize_external_url checks before any call reaches here.
  for (std::size_t pos = 0; pos < valid.size();) {
    if (is_js_whitespace(text::next_char(valid, pos))) return true;
  }
  return false;
}

// "Com" or "Txt": lowercasing changes the text but not what follows its first character.
bool is_capitalised(std::string_view valid) {
  // Text that is already lowercase, such as "com", is not capitalised. "COM" also fails, because
  // its rest "OM" changes when lowercased. "Com" passes, because "om" does not change.
  if (text::to_lower(valid) == valid) return false;
  std::size_t pos = 0;
  // Skips the whole first character, so a multibyte first letter counts as one character.
  text::next_char(valid, pos);
  const std::string_view rest = valid.substr(pos);
  return text::to_lower(rest) == rest;
}

std::optional<std::string> normalize_bare_host(std::string_view text) {
  // Whitespace anywhere refuses the text, so "example .com" is never turned into an address.
  if (has_js_whitespace(text)) return std::nullopt;

  std::string_view host_part = text;
  // The host is cut out by hand, up to the first of / ? : #, only to find its last dot-separated
  // piece before parsing lowercases it. For example, "Readme.Txt/x" gives the host "Readme.Txt"
  // and the piece "Txt".
  if (host_part.starts_with("//")) host_part.remove_prefix(2);
  host_part = host_part.substr(0, host_part.find_first_of("/?:#"));
  std::string_view last_piece = host_part;
  if (const std::size_t dot = host_part.rfind('.'); dot != std::string_view::npos) {
    last_piece = host_part.substr(dot + 1);
  }
  // A capitalised last piece of two or more characters, like "Txt", is refused here because
  // is_plausible_bare_host sees only the lowercased host. All-caps "EXAMPLE.COM" passes this test,
  // and one-character pieces skip it.
  if (text::char_count(last_piece) >= 2 && is_capitalised(last_piece)) return std::nullopt;

  std::string candidate = text.starts_with("//") ? "https:" : "https://";
  candidate += text;
  const auto parsed = parse_http_url(candidate);
  if (!parsed) return std::nullopt;
  // Bare means a path of at most one character ("" or "/"), an empty or missing query and
  // fragment, and no port. So "example.com/" is bare, while "example.com/x" and "example.com:8080"
  // are not.
  const bool bare = parsed->path.size() <= 1 && parsed->query.value_or("").empty() &&
                    parsed->fragment.value_or("").empty() && !parsed->port;
  // parse_http_url returns a URL only when it has a non-empty host, which is the host dereferenced
  // here.
  if (!is_plausible_bare_host(*parsed->host, bare)) return std::nullopt;
  return candidate;
}

}  // namespace

bool is_js_whitespace(char32_t c) {
  return text::is_ecma_whitespace(c);
}

std::span<const std::string_view> known_tlds() {
  return kKnownTlds;
}

bool is_known_tld(std::string_view label) {
  // binary_search depends on the ascending, repeat-free order that the static_assert checks at
  // compile time.
  return std::binary_search(kKnownTlds.begin(), kKnownTlds.end(), label);
}

std::optional<url::Url> parse_http_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host ||
      parsed->host->empty()) {
    return std::nullopt;
  }
  return parsed;
}

bool is_plausible_bare_host(std::string_view host, bool bare) {
  // "localhost", and any host containing a colon, are accepted without the label, underscore or
  // top-level domain tests below.
  if (host == "localhost" || host.find(':') != std::string_view::npos) return true;

  std::size_t label_count = 0;
  std::string_view first_label;
  std::string_view tld;
  // The host is split on dots, and std::min turns a missing dot into the host's end so the last
  // label is handled too. Each label must be non-empty, at most 63 bytes long and must not end in
  // '-'. So "a..b" and "example.com." are refused. The loop also keeps the first and last labels.
  for (std::size_t start = 0;;) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.back() == '-') return false;
    if (label_count == 0) first_label = label;
    tld = label;
    ++label_count;
    if (dot == host.size()) break;
    start = dot + 1;
  }
  // Refuses a single label such as "intranet", an underscore anywhere in the host, and a
  // one-letter top-level domain.
  if (label_count < 2) return false;
  if (host.find('_') != std::string_view::npos) return false;
  if (tld.size() < 2) return false;

  // A top-level domain starting with "xn--" is accepted if the rest is non-empty and made only of
  // lowercase letters and digits, as in "xn--p1ai". It skips both the table and the file-name
  // checks below.
  if (tld.size() > 3 && tld.starts_with("xn--")) {
    const std::string_view rest = tld.substr(4);
    return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || is_ascii_digit(c);
    });
  }
  if (tld.find_first_of("_-") != std::string_view::npos) return false;
  // Any other top-level domain must be in the table. "example.xyz" passes, while "example.local"
  // is refused.
  if (!is_known_tld(tld)) return false;

  if (bare && label_count == 2) {
    if (tld == "zip" || tld == "mov") return false;
    if (contains(kExtensionTlds, tld) && contains(kFileLikeLabels, first_label)) return false;
  }
  return true;
}

std::optional<std::string> normalize_external_url(std::string_view raw) {
  // Invalid UTF-8 is refused first, because later steps decode the text character by character.
  if (!text::is_valid_utf8(raw)) return std::nullopt;
  // What is stored is the trimmed text, not raw. Text that is empty after trimming is refused.
  const std::string_view text = text::trim_ecma(raw);
  if (text.empty()) return std::nullopt;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The check goes byte by byte, so UTF-8 bytes of 0x80 and above pass. Control bytes, DEL,
    // backslash, '<' and '>' anywhere refuse the whole text.
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '<' || c == '>') return std::nullopt;
  }

  // A scheme candidate: an ASCII letter, then letters, digits, "+", "-" or "." up to a ":".
  std::size_t colon = 0;
  if (is_ascii_alpha(text[0]) && text.size() > 1) {
    std::size_t i = 1;
    while (i < text.size() && (is_ascii_alpha(text[i]) || is_ascii_digit(text[i]) ||
                               text[i] == '+' || text[i] == '-' || text[i] == '.')) {
      ++i;
    }
    if (i < text.size() && text[i] == ':') colon = i;
  }
  // No scheme candidate, as in "example.com" or "//example.com", so the text is treated as a bare
  // host.
  if (colon == 0) return normalize_bare_host(text);

  const std::string_view candidate = text.substr(0, colon);
  // A candidate containing a dot, followed by one or more digits and then the end, '/', '?' or
  // '#', is read as a host with a port. For example, "example.com:8080/x" gives the candidate
  // "example.com" and the digits "8080". "localhost:3000" has no dot, so it becomes the scheme
  // "localhost" and is refused at the end.
  if (candidate.find('.') != std::string_view::npos) {
    // "example.com:8080/x" is a host with a port, not a scheme.
    std::size_t i = colon + 1;
    while (i < text.size() && is_ascii_digit(text[i]))
      ++i;
    if (i > colon + 1 && (i == text.size() || text[i] == '/' || text[i] == '?' || text[i] == '#')) {
      return normalize_bare_host(text);
    }
  }

  const std::string scheme = ascii_lower(candidate);
  const std::string_view rest = text.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    const std::string lowered = ascii_lower(text.substr(0, 8));
    if (!lowered.starts_with("http://") && !lowered.starts_with("https://")) return std::nullopt;
    if (has_js_whitespace(text) || !parse_http_url(text)) return std::nullopt;
    return std::string(text);
  }
  if (scheme == "mailto" || scheme == "tel") {
    if (rest.empty() || rest.starts_with("//")) return std::nullopt;
    if (scheme == "mailto" && has_js_whitespace(text)) return std::nullopt;
    if (!url::parse(text)) return std::nullopt;
    return std::string(text);
  }
  // Every other scheme, such as "ftp" or "javascript", is refused.
  return std::nullopt;
}

}  // namespace pelloria::agent_write
