#!/bin/sh
# Lays out a game folder for collector_bench: one account with a collector add-on file of SIZE_MB
# (gen_collector_sv), a small character add-on database and a few other add-ons' files beside it,
# and both feedback add-ons installed.
# Usage: tools/collector_bench/make_game.sh BUILD_DIR GAME_FOLDER SIZE_MB
#        tools/collector_bench/make_game.sh BUILD_DIR GAME_FOLDER --streams N RECORDS
# The second form gives the collector add-on file RECORDS facts over N streams of one client
# (gen_collector_sv's --streams form).
set -eu
build=$1
game=$2
shift 2
saved="$game/WTF/Account/BENCH/SavedVariables"
mkdir -p "$saved" "$game/Interface/AddOns/WowQuorvane" "$game/Interface/AddOns/QuorvaneSearch"
"$build/tools/collector_bench/gen_collector_sv" "$saved/WowQuorvane.lua" "$@"
echo '## Version: 1' > "$game/Interface/AddOns/WowQuorvane/WowQuorvane.toc"
echo '## Version: 1' > "$game/Interface/AddOns/QuorvaneSearch/QuorvaneSearch.toc"
cat > "$saved/Zelvik.lua" <<'LUA'
ZelvikDB = {
	["nodes"] = { [1429] = { { ["kind"] = "herb", ["x"] = 0.41, ["y"] = 0.62 }, { ["kind"] = "ore", ["x"] = 0.3, ["y"] = 0.7 } } },
	["npcs"] = { [1429] = { { ["npcID"] = 295, ["kind"] = "innkeeper", ["x"] = 0.43, ["y"] = 0.65 } } },
	["characters"] = {
		["Thrall-Realm"] = {
			["identity"] = { ["name"] = "Thrall", ["faction"] = "Horde", ["realm"] = "Realm", ["classID"] = 7, ["raceID"] = 2 },
			["progress"] = { ["level"] = 60 },
			["flightPaths"] = { [7] = { ["name"] = "Orgrimmar" }, [8] = { ["name"] = "Crossroads" } },
		},
	},
	["flights"] = { ["Orgrimmar > Crossroads"] = 160 },
	["client"] = { ["build"] = 11305, ["locale"] = "enUS", ["region"] = 1 },
}
LUA
cat > "$saved/Tracker.lua" <<'LUA'
TrackerDB = {
	["kills"] = { [448] = 12, [299] = 3, ["Defias Thug"] = 40 },
	["settings"] = { ["scale"] = 1.5 },
}
LUA
cat > "$saved/Details.lua" <<'LUA'
DetailsDB = { ["mobKills"] = { [1234] = { ["count"] = 7, ["name"] = "Kobold Miner" } } }
LUA
