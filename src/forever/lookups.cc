/*
 * Reads small facts out of site records for the sheets: a region-and-slug key from one character
 * object, the item in one gear slot with its quality name turned into an index, and a profession
 * line from its highest-capped tier. Each function only reads its arguments and answers none when
 * the input lacks what it needs.
 */
#include "forever/lookups.h"

#include <cstdint>
#include <iterator>

#include "base/text.h"
#include "sheet/linkable_characters.h"

namespace quorvane::forever {

std::optional<BnetKey> bnet_key(const base::Value& character) {
  if (!character.is_map()) return std::nullopt;
  const base::String* region_text = character.get_string("region");
  if (!region_text) return std::nullopt;
  auto region = sheet::region_code(*region_text);
  if (!region) return std::nullopt;
  const base::String* slug_text = character.get_string("slug");
  if (!slug_text) return std::nullopt;
  // Trimming comes before the empty check, so a slug of white space alone gives none.
  std::string slug = base::to_lower_unicode(base::trim_unicode_whitespace(*slug_text));
  if (slug.empty()) return std::nullopt;
  return BnetKey{std::move(*region), std::move(slug)};
}

std::optional<sheet::GearItem> gear_item_for_slot(const std::vector<Equipment>& equipment,
                                                  std::string_view slot_key,
                                                  std::string_view slot_label) {
  for (const Equipment& item : equipment) {
    if (item.slot != slot_key) continue;
    std::optional<std::int64_t> quality;
    if (item.quality) {
      // Without a match the quality stays none: "EPIC" gives 4, while "Epic" gives none.
      for (std::size_t i = 0; i < std::size(QUALITY_NAMES); ++i) {
        if (*item.quality == QUALITY_NAMES[i]) quality = static_cast<std::int64_t>(i);
      }
    }
    return sheet::GearItem{std::string(slot_label), item.item_id, item.name, quality};
  }
  return std::nullopt;
}

std::optional<sheet::ProfessionLine> profession_line(const Profession& profession) {
  const Tier* chosen = nullptr;
  for (const Tier& tier : profession.tiers) {
    // The >= lets a later tier of equal cap replace the earlier one, so caps 300, 300, 150 pick
    // the second.
    if (!chosen || tier.max_skill >= chosen->max_skill) chosen = &tier;
  }
  if (!chosen) return std::nullopt;
  return sheet::ProfessionLine{profession.name, chosen->skill, chosen->max_skill};
}

}  // namespace quorvane::forever
