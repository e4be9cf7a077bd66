#!/usr/bin/env bash
# Writes the demo game: a Wine prefix holding a game folder where the program's discovery looks
# (drive C:, "Program Files (x86)\World of Warcraft\_forever_"), in the game's own formats.
#   tools/demo/make_demo.sh PREFIX GEN_COLLECTOR_SV
# PREFIX must not exist yet or be empty; GEN_COLLECTOR_SV is the collector file generator
# (tools/collector_bench/gen_collector_sv.cc).
#
# What it holds: two accounts with five characters (Elowen has every part of the character sheet
# saved, Brannoc is hardcore), Zelvik 2.0.3 (the demo site offers a newer one) and the Quorvane
# Collector 1.4.0 installed with a small collector file, Quorvane Search not installed, and one
# add-on of another maker (LootLedger) with its saved data.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: make_demo.sh PREFIX GEN_COLLECTOR_SV" >&2
  exit 2
fi
prefix=$1
gen=$2
if [ -e "$prefix" ] && [ -n "$(ls -A "$prefix")" ]; then
  echo "make_demo.sh: $prefix is not empty" >&2
  exit 1
fi

# Wine maps drive C: through dosdevices/c: -> ../drive_c; the program resolves it the same way.
mkdir -p "$prefix/dosdevices" "$prefix/drive_c"
ln -s ../drive_c "$prefix/dosdevices/c:"
game="$prefix/drive_c/Program Files (x86)/World of Warcraft/_forever_"
addons="$game/Interface/AddOns"
main="$game/WTF/Account/WAYFARER/SavedVariables"
alt="$game/WTF/Account/WAYFARER2/SavedVariables"
mkdir -p "$addons/Zelvik" "$addons/WowQuorvane" "$addons/LootLedger" "$main" "$alt"

cat > "$addons/Zelvik/Zelvik.toc" <<'TOC'
## Interface: 11507
## Title: Zelvik
## Version: 2.0.3
## SavedVariables: ZelvikDB
Zelvik.lua
TOC
echo '-- Zelvik 2.0.3' > "$addons/Zelvik/Zelvik.lua"
cat > "$addons/WowQuorvane/WowQuorvane.toc" <<'TOC'
## Interface: 11507
## Title: Quorvane Collector
## Version: 1.4.0
## SavedVariables: WowQuorvaneSightings, WowQuorvaneDB
WowQuorvane.lua
TOC
echo '-- Quorvane Collector 1.4.0' > "$addons/WowQuorvane/WowQuorvane.lua"
cat > "$addons/LootLedger/LootLedger.toc" <<'TOC'
## Interface: 11507
## Title: LootLedger
## Author: Someone else
## Version: 3.2
## SavedVariables: LootLedgerDB
LootLedger.lua
TOC
echo '-- LootLedger 3.2' > "$addons/LootLedger/LootLedger.lua"

# Saved times a little before now, so the list shows them newest first with different ages.
now=$(date +%s)
ago() { echo $((now - $1)); }

cat > "$main/Zelvik.lua" <<LUA
ZelvikDB = {
	["characters"] = {
		["Elowen-Ashfall"] = {
			["identity"] = {
				["name"] = "Elowen",
				["class"] = "PRIEST",
				["race"] = "Human",
				["sex"] = 3,
				["faction"] = "Alliance",
				["guild"] = "Lanterns of Dawn",
				["realm"] = "Ashfall",
				["hardcore"] = false,
			},
			["progress"] = {
				["level"] = 42,
				["zone"] = "Stranglethorn Vale",
				["subzone"] = "Booty Bay",
				["xp"] = 51230,
				["xpMax"] = 98600,
				["rested"] = 12400,
			},
			["money"] = 1843217,
			["played"] = {
				["total"] = 512340,
				["level"] = 20400,
			},
			["seen"] = {
				["_last"] = $(ago 240),
			},
			["gear"] = {
				["itemLevel"] = 38.6,
				["slots"] = {
					"|cff1eff00|Hitem:10132::::::::42:::::|h[Hood of the Tidewatch]|h|r", -- [1]
					"|cff0070dd|Hitem:12047::::::::42:::::|h[Pendant of Quiet Tides]|h|r", -- [2]
					"|cff1eff00|Hitem:10137::::::::42:::::|h[Mantle of the Tidewatch]|h|r", -- [3]
					"|cffffffff|Hitem:4334::::::::42:::::|h[Formal White Shirt]|h|r", -- [4]
					"|cff0070dd|Hitem:12021::::::::42:::::|h[Robe of the Lantern Keeper]|h|r", -- [5]
					"|cff1eff00|Hitem:10135::::::::42:::::|h[Cord of the Tidewatch]|h|r", -- [6]
					"|cff1eff00|Hitem:10136::::::::42:::::|h[Leggings of the Tidewatch]|h|r", -- [7]
					"|cff1eff00|Hitem:10134::::::::42:::::|h[Slippers of the Tidewatch]|h|r", -- [8]
					"|cff1eff00|Hitem:10133::::::::42:::::|h[Cuffs of the Tidewatch]|h|r", -- [9]
					"|cff1eff00|Hitem:10138::::::::42:::::|h[Gloves of the Tidewatch]|h|r", -- [10]
					"|cff0070dd|Hitem:12011::::::::42:::::|h[Band of the Still Harbor]|h|r", -- [11]
					"|cff1eff00|Hitem:11993::::::::42:::::|h[Coral Ring]|h|r", -- [12]
					"|cff0070dd|Hitem:12030::::::::42:::::|h[Lantern Shard]|h|r", -- [13]
					"|cff1eff00|Hitem:11810::::::::42:::::|h[Tidecaller's Charm]|h|r", -- [14]
					"|cff1eff00|Hitem:10139::::::::42:::::|h[Cloak of the Tidewatch]|h|r", -- [15]
					"|cffa335ee|Hitem:12031::::::::42:::::|h[Staff of the Drowned Light]|h|r", -- [16]
					"", -- [17]
					"|cff1eff00|Hitem:5215::::::::42:::::|h[Driftwood Wand]|h|r", -- [18]
					"|cffffffff|Hitem:15196::::::::42:::::|h[Lanterns of Dawn Tabard]|h|r", -- [19]
				},
			},
			["bags"] = {
				{
					["size"] = 16,
					["items"] = {
						"|cffffffff|Hitem:6948::::::::42:::::|h[Hearthstone]|h|r", -- [1]
						{
							["link"] = "|cffffffff|Hitem:4306::::::::42:::::|h[Silk Cloth]|h|r",
							["count"] = 20,
						}, -- [2]
						{
							["link"] = "|cffffffff|Hitem:4306::::::::42:::::|h[Silk Cloth]|h|r",
							["count"] = 7,
						}, -- [3]
						{
							["link"] = "|cffffffff|Hitem:929::::::::42:::::|h[Healing Potion]|h|r",
							["count"] = 5,
						}, -- [4]
						{
							["link"] = "|cffffffff|Hitem:3827::::::::42:::::|h[Mana Potion]|h|r",
							["count"] = 4,
						}, -- [5]
						"|cff1eff00|Hitem:9870::::::::42:::::|h[Dervish Tunic]|h|r", -- [6]
						"|cff9d9d9d|Hitem:4585::::::::42:::::|h[Dripping Spider Mandible]|h|r", -- [7]
					},
				}, -- [1]
				{
					["size"] = 12,
					["items"] = {
						{
							["link"] = "|cffffffff|Hitem:8766::::::::42:::::|h[Morning Glory Dew]|h|r",
							["count"] = 12,
						}, -- [1]
						"|cff0070dd|Hitem:12044::::::::42:::::|h[Tide-Worn Sea Chart]|h|r", -- [2]
					},
				}, -- [2]
			},
			["bank"] = {
				{
					["size"] = 24,
					["items"] = {
						{
							["link"] = "|cffffffff|Hitem:2589::::::::42:::::|h[Linen Cloth]|h|r",
							["count"] = 40,
						}, -- [1]
						{
							["link"] = "|cffffffff|Hitem:2592::::::::42:::::|h[Wool Cloth]|h|r",
							["count"] = 18,
						}, -- [2]
						"|cff1eff00|Hitem:7511::::::::42:::::|h[Astral Knot Robe]|h|r", -- [3]
						"|cffa335ee|Hitem:12060::::::::42:::::|h[Tome of Lantern Light]|h|r", -- [4]
					},
				}, -- [1]
			},
			["mail"] = {
				["letters"] = {
					{
						["sender"] = "Auction House",
						["subject"] = "Auction successful: Silk Cloth",
						["money"] = 64200,
					}, -- [1]
					{
						["sender"] = "Thornak",
						["subject"] = "Potions for the road",
						["items"] = {
							{
								["link"] = "|cffffffff|Hitem:929::::::::42:::::|h[Healing Potion]|h|r",
								["count"] = 10,
							}, -- [1]
						},
					}, -- [2]
					{
						["sender"] = "Marta Brightcoin",
						["subject"] = "Your order",
						["money"] = 2500,
						["cod"] = 2500,
						["items"] = {
							"|cff1eff00|Hitem:10138::::::::42:::::|h[Gloves of the Tidewatch]|h|r", -- [1]
						},
					}, -- [3]
				},
			},
			["questLog"] = {
				{
					["title"] = "The Drowned Lantern",
					["level"] = 41,
					["zone"] = "Stranglethorn Vale",
					["objectives"] = {
						{
							["text"] = "Lantern fragments",
							["have"] = 3,
							["need"] = 5,
						}, -- [1]
						"Tidewatch captain slain: 1/1", -- [2]
					},
				}, -- [1]
				{
					["title"] = "Supplies for Booty Bay",
					["level"] = 40,
					["zone"] = "Stranglethorn Vale",
					["objectives"] = {
						"Crates of salted fish: 6/6", -- [1]
					},
				}, -- [2]
				{
					["title"] = "A Letter from Ironforge",
					["level"] = 38,
					["zone"] = "Wetlands",
					["complete"] = true,
				}, -- [3]
			},
			["professions"] = {
				{
					["name"] = "Tailoring",
					["rank"] = 212,
					["max"] = 225,
				}, -- [1]
				{
					["name"] = "Enchanting",
					["rank"] = 165,
					["max"] = 225,
				}, -- [2]
				{
					["name"] = "First Aid",
					["rank"] = 225,
					["max"] = 225,
				}, -- [3]
				{
					["name"] = "Cooking",
					["rank"] = 96,
					["max"] = 150,
				}, -- [4]
			},
			["reputation"] = {
				["Stormwind"] = {
					["standing"] = "Honored",
					["min"] = 9000,
					["value"] = 14250,
					["max"] = 21000,
				},
				["Ironforge"] = {
					["standing"] = 5,
					["min"] = 3000,
					["value"] = 7400,
					["max"] = 9000,
				},
				["Booty Bay"] = {
					["standing"] = "Friendly",
					["min"] = 3000,
					["value"] = 4100,
					["max"] = 9000,
				},
				["Bloodsail Buccaneers"] = {
					["standing"] = "Hated",
					["min"] = -42000,
					["value"] = -38000,
					["max"] = -6000,
				},
			},
		},
		["Thornak-Ashfall"] = {
			["identity"] = {
				["name"] = "Thornak",
				["class"] = "WARRIOR",
				["race"] = "Orc",
				["sex"] = 2,
				["faction"] = "Horde",
				["guild"] = "Iron Lanterns",
			},
			["progress"] = {
				["level"] = 60,
				["zone"] = "Orgrimmar",
				["subzone"] = "Valley of Honor",
			},
			["money"] = 28731544,
			["played"] = {
				["total"] = 2950112,
			},
			["seen"] = {
				["_last"] = $(ago 5400),
			},
			["gear"] = {
				["itemLevel"] = 61.2,
				["slots"] = {
					["HeadSlot"] = "|cffa335ee|Hitem:16866::::::::60:::::|h[Helm of the Iron Lantern]|h|r",
					["ChestSlot"] = "|cffa335ee|Hitem:16865::::::::60:::::|h[Breastplate of the Iron Lantern]|h|r",
					["MainHandSlot"] = "|cffff8000|Hitem:19019::::::::60:::::|h[Stormcleaver]|h|r",
				},
			},
			["bags"] = {
				{
					["size"] = 16,
					["items"] = {
						"|cffffffff|Hitem:6948::::::::60:::::|h[Hearthstone]|h|r", -- [1]
						{
							["link"] = "|cffffffff|Hitem:13446::::::::60:::::|h[Major Healing Potion]|h|r",
							["count"] = 9,
						}, -- [2]
					},
				}, -- [1]
			},
			["professions"] = {
				{
					["name"] = "Mining",
					["rank"] = 300,
					["max"] = 300,
				}, -- [1]
				{
					["name"] = "Blacksmithing",
					["rank"] = 287,
					["max"] = 300,
				}, -- [2]
			},
		},
		["Pip-Ashfall"] = {
			["identity"] = {
				["name"] = "Pip",
				["class"] = "MAGE",
				["race"] = "Gnome",
				["sex"] = 3,
				["faction"] = "Alliance",
			},
			["progress"] = {
				["level"] = 12,
				["zone"] = "Dun Morogh",
				["subzone"] = "Kharanos",
				["xp"] = 3100,
				["xpMax"] = 8800,
			},
			["money"] = 4120,
			["played"] = {
				["total"] = 21400,
			},
			["seen"] = {
				["_last"] = $(ago 86400),
			},
		},
	},
}
LUA

cat > "$alt/Zelvik.lua" <<LUA
ZelvikDB = {
	["characters"] = {
		["Brannoc-Stormreach"] = {
			["identity"] = {
				["name"] = "Brannoc",
				["class"] = "HUNTER",
				["race"] = "Dwarf",
				["sex"] = 2,
				["faction"] = "Alliance",
				["hardcore"] = true,
			},
			["progress"] = {
				["level"] = 27,
				["zone"] = "Loch Modan",
				["subzone"] = "Thelsamar",
				["xp"] = 17800,
				["xpMax"] = 31200,
			},
			["money"] = 98410,
			["played"] = {
				["total"] = 176200,
			},
			["seen"] = {
				["_last"] = $(ago 1800),
			},
			["questLog"] = {
				{
					["title"] = "Bingles' Missing Supplies",
					["level"] = 24,
					["zone"] = "Loch Modan",
					["objectives"] = {
						"Supplies recovered: 2/4", -- [1]
					},
				}, -- [1]
			},
		},
		["Sefa-Stormreach"] = {
			["identity"] = {
				["name"] = "Sefa",
				["class"] = "SHAMAN",
				["race"] = "Troll",
				["sex"] = 3,
				["faction"] = "Horde",
				["guild"] = "Tide and Ember",
			},
			["progress"] = {
				["level"] = 33,
				["zone"] = "Thousand Needles",
				["subzone"] = "Freewind Post",
			},
			["money"] = 301877,
			["played"] = {
				["total"] = 349000,
			},
			["seen"] = {
				["_last"] = $(ago 172800),
			},
		},
	},
}
LUA

"$gen" "$main/WowQuorvane.lua" 0.05 >/dev/null

cat > "$main/LootLedger.lua" <<'LUA'
LootLedgerDB = {
	["sessions"] = {
		{
			["zone"] = "Stranglethorn Vale",
			["copper"] = 18422,
		}, -- [1]
	},
}
LUA
