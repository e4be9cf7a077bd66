// The item-to-icon table, loaded on demand as a chunk of its own.
//
// Format: `icons` is every distinct icon name, sorted by character code and joined by "."; each
// name is lower-case letters, digits and underscores. `items` is a JSON object text from item id
// (decimal, ascending) to an index into `icons`. Every icon is used by at least one item.
//
// This copy holds only the rows known without the game's full item data; any other item shows
// the question-mark icon.
export const build = '1.60.1.70630';
export const icons = 'inv_chest_samurai.inv_fabric_linen_01.inv_misc_rune_01.inv_pet_prairiedog.inv_sword_04';
export const items = '{"17":0,"25":4,"2589":1,"6948":2,"288619":3}';
