#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/value.h"
#include "forever/records.h"

// The one reader of the site data records, for site answers and cache files alike.
//
// A record is a JSON object whose keys match exactly. Keys the record does not list are skipped
// with whatever they hold. A missing required key, a record key given twice in one object, or a
// value of the wrong type fails the whole outermost record; nothing partial comes back. An
// optional field is none when its key is missing or null. Whole-number fields take only numbers
// written without fraction or exponent that fit the field (10.0 and 1e3 are wrong types, as is a
// negative value for an unsigned field); decimal fields take any number. "Any JSON value" fields
// are kept with every object's keys in ascending byte order, the later of two equal keys winning,
// and so is the `details` map of a guild file. Text may nest at most 128 levels.
//
// Errors are one short line in the JSON reader's words ("missing field `level`", "duplicate field
// `slug`", "invalid type for `level`, expected a signed integer"), fit to be reported as the reason
// a site answer was refused. Pure and thread-safe.
namespace quorvane::forever {

// The options the text readers parse with: every member kept, so that a record key given twice is
// refused by the record while a key given twice inside an "any JSON value" lets the later win.
// Values handed to the value readers should be parsed the same way.
base::JsonReadOptions record_json_options();

std::expected<MemberResponse, std::string> read_member_response(const base::Value& value);
std::expected<MemberResponse, std::string> parse_member_response(std::string_view text);

std::expected<GuildResponse, std::string> read_guild_response(const base::Value& value);
std::expected<GuildResponse, std::string> parse_guild_response(std::string_view text);

std::expected<GuildFile, std::string> read_guild_file_record(const base::Value& value);
std::expected<GuildFile, std::string> parse_guild_file(std::string_view text);

std::expected<AccountCharacters, std::string> read_account_characters_record(
    const base::Value& value);
std::expected<AccountCharacters, std::string> parse_account_characters(std::string_view text);

}  // namespace quorvane::forever
