/*
 * Tests the compiled-in configuration and the embedded page table: identity, updater endpoints and
 * key, the two window definitions, the served content security policy and built-in command
 * permissions. It also checks that every asset decodes, that assets are found only by exact path,
 * and that the policy's script hashes match the scripts' real bytes.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ranges>
#include <regex>

#include "base/crypto.h"
#include "config/page_assets.h"

namespace quorvane::config {
namespace {

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  // views::split with a string_view separator splits on the whole sequence, so "; " and " " each
  // yield the pieces without the separator.
  for (auto part : std::views::split(text, separator)) parts.emplace_back(part.begin(), part.end());
  return parts;
}

const WindowConfig* window_named(const AppConfig& config, std::string_view label) {
  for (const auto& window : config.windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

TEST(ConfigTest, IdentityAndUpdater) {
  const AppConfig& config = generate_context();
  EXPECT_EQ(config.product_name, "Quorvane");
  EXPECT_EQ(config.version, "0.1.17");
  EXPECT_EQ(config.identifier, "com.zelvik.desktop");
  EXPECT_EQ(config.description,
            "Quorvane for desktop: installs and updates the WoW Quorvane, Zelvik and Tallowmark "
            "add-ons");
  // The same address on a second call shows the configuration is built once and kept.
  EXPECT_EQ(&config, &generate_context());

  // Downloads host first, product site second, each a template the updater fills in.
  ASSERT_EQ(config.updater.endpoints.size(), 2u);
  // Only the product-site template carries the current version, while the downloads host's file
  // name uses just target and architecture.
  EXPECT_TRUE(config.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(config.updater.endpoints[0].ends_with("/app/update/{{target}}-{{arch}}.json"));
  EXPECT_TRUE(config.updater.endpoints[1].starts_with("https://"));
  EXPECT_TRUE(config.updater.endpoints[1].ends_with(
      "/api/app/update/{{target}}/{{arch}}/{{current_version}}"));
  EXPECT_EQ(config.updater.windows_install_mode, "passive");
}

TEST(ConfigTest, WindowTable) {
  const AppConfig& config = generate_context();
  ASSERT_EQ(config.windows.size(), 2u);
  EXPECT_EQ(config.windows[0].label, "main");
  EXPECT_EQ(config.windows[1].label, "overlay");

  struct Case {
    std::string_view label, url, title;
    double width, height, min_width, min_height;
    bool create, center, focus, decorations, shadow, transparent, always_on_top, all_workspaces,
        skip_taskbar;
    std::optional<std::array<unsigned char, 4>> background;
  };
  // The overlay is defined but not created, frameless, transparent and on top of all workspaces,
  // and only the main window has a background colour, opaque black.
  const Case cases[] = {
      {"main", "index.html", "Quorvane", 1040, 720, 880, 620, true, true, true, true, true, false,
       false, false, false, std::array<unsigned char, 4>{0, 0, 0, 255}},
      {"overlay", "overlay.html", "Ask Quorvane", 540, 720, 420, 460, false, false, false, false,
       false, true, true, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const WindowConfig* w = window_named(config, c.label);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->url, c.url);
    EXPECT_EQ(w->title, c.title);
    EXPECT_EQ(w->width, c.width);
    EXPECT_EQ(w->height, c.height);
    EXPECT_EQ(w->min_width, c.min_width);
    EXPECT_EQ(w->min_height, c.min_height);
    EXPECT_EQ(w->create, c.create);
    EXPECT_EQ(w->center, c.center);
    EXPECT_FALSE(w->visible);  // neither is shown on creation
    EXPECT_EQ(w->focus, c.focus);
    EXPECT_EQ(w->decorations, c.decorations);
    EXPECT_EQ(w->shadow, c.shadow);
    EXPECT_EQ(w->transparent, c.transparent);
    EXPECT_EQ(w->always_on_top, c.always_on_top);
    EXPECT_EQ(w->visible_on_all_workspaces, c.all_workspaces);
    EXPECT_EQ(w->skip_taskbar, c.skip_taskbar);
    EXPECT_EQ(w->background_color, c.background);
    // Neither window sets these, so all keep their struct default of true.
    EXPECT_TRUE(w->resizable && w->maximizable && w->minimizable && w->closable && w->focusable);
  }
}

TEST(ConfigTest, PolicyDirectives) {
  const AppConfig& config = generate_context();
  // The length pins the exact text of the five directives together with the separators the split
  // removes.
  EXPECT_EQ(config.csp.size(), 177u);
  EXPECT_EQ(split(config.csp, "; "),
            (std::vector<std::string>{
                "default-src 'self'",
                "img-src 'self' data: blob: https://render.worldofwarcraft.com",
                "style-src 'self' 'unsafe-inline'",
                "font-src 'self' data:",
                "connect-src ipc: http://ipc.localhost",
            }));

  // The served policy is the same five directives followed by the script sources.
  const std::string policy = page_policy(config);
  const auto directives = split(policy, "; ");
  ASSERT_EQ(directives.size(), 6u);
  // The served policy keeps the base text as a prefix and appends one script-src directive, so
  // altering or reordering the base directives fails here.
  EXPECT_TRUE(policy.starts_with(config.csp + "; "));
  const auto script_sources = split(directives[5], " ");
  // The sources are script-src, then 'self', then every configured hash in order, and nothing
  // else.
  ASSERT_EQ(script_sources.size(), 2 + config.script_hashes.size());
  EXPECT_EQ(script_sources[0], "script-src");
  EXPECT_EQ(script_sources[1], "'self'");
  EXPECT_TRUE(std::ranges::equal(script_sources | std::views::drop(2), config.script_hashes));

  // Pages reach the product site, the downloads host and the providers only through commands.
  for (std::string_view host : {"quorvane.app", "openai", "chatgpt", "unsafe-eval", "*"}) {
    // This is a substring search over the whole policy, so none of these hosts, the eval source or
    // a wildcard may appear in any directive.
    EXPECT_EQ(policy.find(host), std::string::npos) << host;
  }
}

TEST(ConfigTest, UpdaterKeyIsMinisignPublicKeyFile) {
  const std::string& pubkey = generate_context().updater.pubkey;
  // The decoded file is 113 bytes: a 39-character comment prefix, 16 hex digits and a newline,
  // then 56 base64 characters and a newline. In base64 that is 38 groups, or 152 characters.
  ASSERT_EQ(pubkey.size(), 152u);
  const auto file = base::base64_decode(pubkey);
  ASSERT_TRUE(file.has_value()) << file.error();

  const std::regex form(
      "untrusted comment: minisign public key ([0-9A-F]{16})\n([A-Za-z0-9+/=]{56})\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(*file, match, form)) << *file;
  // The 56 characters decode to 42 bytes with no padding: 2 + 8 + 32.
  const auto key = base::base64_decode(match[2].str());
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), 42u);  // "Ed", key id, Ed25519 key
  EXPECT_EQ(key->substr(0, 2), "Ed");
  // The comment names the key id as the hex of its little-endian number.
  std::string key_id_hex;
  // The key id is bytes 2 to 9, and reading from 9 down prints the most significant byte first.
  // Bytes 01 00 00 00 00 00 00 00 would read 0000000000000001.
  for (int i = 9; i >= 2; --i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>((*key)[i]));
    key_id_hex += digits;
  }
  EXPECT_EQ(key_id_hex, match[1].str());
}

TEST(ConfigTest, BuiltinPermissions) {
  const AppConfig& config = generate_context();
  struct Case {
    std::string_view window, command;
    bool allowed;
  };
  // Matching is exact and case-sensitive for both command and label. A trailing space, an empty
  // command, an unknown or differently cased window, and any command outside the list are all
  // refused.
  const Case cases[] = {
      {"main", "plugin:dialog|open", true},
      {"overlay", "plugin:dialog|open", true},
      {"main", "plugin:dialog|save", false},
      {"main", "plugin:dialog|message", false},
      {"main", "plugin:opener|open_url", false},
      {"main", "plugin:updater|check", false},
      {"main", "plugin:global-shortcut|register", false},
      {"main", "plugin:window|hide", true},
      {"main", "plugin:window|show", true},
      {"main", "plugin:window|set_focus", true},
      {"overlay", "plugin:window|start_dragging", true},
      {"overlay", "plugin:event|listen", true},
      {"main", "plugin:event|unlisten", true},
      {"main", "plugin:window|close", false},
      {"main", "plugin:dialog|open ", false},
      {"main", "", false},
      {"other", "plugin:dialog|open", false},
      {"other", "plugin:event|listen", false},
      {"", "plugin:event|listen", false},
      {"Main", "plugin:event|listen", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(builtin_allowed(config, c.window, c.command), c.allowed)
        << c.window << " " << c.command;
  }
}

TEST(PageAssetsTest, TableIsSortedAndDecodes) {
  const auto assets = page_assets();
  ASSERT_FALSE(assets.empty());
  // find_asset's binary search relies on this ordering.
  EXPECT_TRUE(std::ranges::is_sorted(assets, {}, &PageAsset::path));
  for (const PageAsset& asset : assets) {
    SCOPED_TRACE(asset.path);
    EXPECT_TRUE(asset.path.starts_with("/"));
    const auto bytes = lookup_asset(asset.path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), asset.size);
    EXPECT_EQ(content_type_for(asset.path), asset.content_type);
  }
  // asset_paths has one entry per table row.
  EXPECT_EQ(asset_paths().size(), assets.size());
}

TEST(PageAssetsTest, PagesLoadScriptsFromFilesOnly) {
  for (std::string_view page : {"/index.html", "/overlay.html"}) {
    SCOPED_TRACE(page);
    const auto html = lookup_asset(page);
    ASSERT_TRUE(html.has_value());
    EXPECT_EQ(content_type_for(page), "text/html");
    // Every script tag names a file of the table; an inline script would need 'unsafe-inline'.
    const std::regex script_tag("<script\\b([^>]*)>");
    const std::regex source("src=\"([^\"]+)\"");
    int scripts = 0;
    for (auto it = std::sregex_iterator(html->begin(), html->end(), script_tag);
         it != std::sregex_iterator(); ++it) {
      ++scripts;
      const std::string attributes = (*it)[1];
      std::smatch src;
      ASSERT_TRUE(std::regex_search(attributes, src, source)) << "inline script: " << attributes;
      // The referenced script must itself be an embedded file, found by its exact path.
      EXPECT_TRUE(lookup_asset(src[1].str()).has_value()) << src[1];
    }
    EXPECT_GE(scripts, 1);
  }
}

TEST(PageAssetsTest, ScriptHashesMatchScripts) {
  std::vector<std::string> expected;
  for (std::string_view path : asset_paths()) {
    // Paths come in table order, which is path order, the same order page_script_hashes promises.
    if (content_type_for(path) != "text/javascript") continue;
    const auto bytes = lookup_asset(path);
    ASSERT_TRUE(bytes.has_value());
    const auto digest = base::sha256(*bytes);
    expected.push_back(
        "'sha256-" + base::base64_encode({reinterpret_cast<const char*>(digest.data()), 32}) + "'");
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(generate_context().script_hashes, expected);
  // "'sha256-" is 8 characters, 32 digest bytes give 44 base64 characters ending in one "=", and
  // the closing quote adds 1, for 53.
  for (const auto& hash : expected) EXPECT_EQ(hash.size(), 53u);
}

TEST(PageAssetsTest, UnknownPathsFindNothing) {
  for (std::string_view path :
       {"", "/", "index.html", "/index.html/", "/INDEX.HTML", "/index.htm", "/assets", "/assets/",
        "/../index.html", "/index.html?x=1", "//index.html", "/zzz"}) {
    // Nothing is normalised, so case changes, a trailing slash, a missing or doubled leading
    // slash, dot segments and a query string each miss.
    EXPECT_FALSE(lookup_asset(path).has_value()) << path;
  }
}

TEST(PageAssetsTest, FindAssetSearchesExactPaths) {
  // The three entries are already in byte order, and their data is empty since only paths are
  // searched.
  const PageAsset table[] = {{"/a", "", "", 0}, {"/b.js", "", "", 0}, {"/c/d", "", "", 0}};
  for (std::string_view path : {"/a", "/b.js", "/c/d"}) {
    const PageAsset* found = find_asset(table, path);
    ASSERT_NE(found, nullptr) << path;
    EXPECT_EQ(found->path, path);
  }
  for (std::string_view path : {"", "/", "/0", "/a0", "/b", "/c", "/c/d/", "/z"}) {
    // Prefixes of real paths ("/b", "/c"), a longer path ("/c/d/") and paths sorting before,
    // between or after the entries all return null.
    EXPECT_EQ(find_asset(table, path), nullptr) << path;
  }
  // With an empty span, lower_bound returns end at once.
  EXPECT_EQ(find_asset({}, "/a"), nullptr);
}

TEST(PageAssetsTest, DamagedDataDecodesToNothing) {
  const PageAsset& real = page_assets().front();
  ASSERT_TRUE(decompress_asset(real).has_value());
  PageAsset longer = real;
  // One byte more than the stream holds, so decoding ends short and the size check fails.
  longer.size += 1;
  EXPECT_FALSE(decompress_asset(longer).has_value());
  PageAsset shorter = real;
  // One byte too few, so the output cannot fit and the decoder does not report success.
  shorter.size -= 1;
  EXPECT_FALSE(decompress_asset(shorter).has_value());
  PageAsset cut = real;
  // Half the compressed stream ends before its data does.
  cut.brotli = real.brotli.substr(0, real.brotli.size() / 2);
  EXPECT_FALSE(decompress_asset(cut).has_value());
  // These bytes are not a Brotli stream, and the size is arbitrary.
  const PageAsset garbage{"/x", "", "\xff\xff\xff\xff not brotli", 10};
  EXPECT_FALSE(decompress_asset(garbage).has_value());
}

TEST(ContentTypeTest, FromExtension) {
  struct Case {
    std::string_view path, type;
  };
  // Only the last segment's final dot counts, compared exactly. "/dir.js/file" has no extension,
  // "/trailing." gives an unlisted ".", and ".JS" differs from ".js".
  const Case cases[] = {
      {"/x/page.html", "text/html"},
      {"/a/b.js", "text/javascript"},
      {"/a/b.mjs", "text/javascript"},
      {"/a/b.css", "text/css"},
      {"/f/Rubik.woff2", "font/woff2"},
      {"/f/old.woff", "font/woff"},
      {"/i/icon.png", "image/png"},
      {"/i/logo.svg", "image/svg+xml"},
      {"/d.json", "application/json"},
      {"/blob.bin", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
      {"/upper.JS", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace quorvane::config
