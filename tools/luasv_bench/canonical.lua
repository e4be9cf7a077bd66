-- Prints what the Lua interpreter loads from SavedVariables files in the canonical form of
-- `luasv_bench --canonical`, one line per file, so that the two answers compare byte for byte:
--   lua5.4 canonical.lua FILE... | cmp - <(luasv_bench --canonical FILE_OR_DIR)
-- A table whose keys are exactly 1..n is a list, any other a map whose keys are written as text
-- in byte order; integers and floats are told apart, floats written to 17 digits.

local out = {}

local function flush()
  io.write(table.concat(out))
  out = {}
end

local function put(s)
  out[#out + 1] = s
  if #out >= 8192 then flush() end
end

local function put_string(s)
  put("s" .. #s .. ":")
  put(s)
end

local function key_text(k)
  if math.type(k) == "float" then return string.format("%.17g", k) end
  return tostring(k)
end

local write

local function write_table(t)
  local n = 0
  for _ in pairs(t) do n = n + 1 end
  local list = n > 0
  for i = 1, n do
    if t[i] == nil then
      list = false
      break
    end
  end
  if list then
    put("L" .. n .. ":")
    for i = 1, n do write(t[i]) end
    return
  end
  local keys = {}
  for k in pairs(t) do keys[#keys + 1] = {key_text(k), k} end
  table.sort(keys, function(a, b) return a[1] < b[1] end)
  put("M" .. n .. ":")
  for _, key in ipairs(keys) do
    put_string(key[1])
    write(t[key[2]])
  end
end

write = function(v)
  local kind = type(v)
  if kind == "table" then
    write_table(v)
  elseif kind == "string" then
    put_string(v)
  elseif kind == "boolean" then
    put(v and "T" or "F")
  elseif math.type(v) == "integer" then
    put("i" .. v .. ";")
  else
    put(string.format("d%.17g;", v))
  end
end

for i = 1, #arg do
  local globals = {}
  assert(loadfile(arg[i], "t", globals))()
  write_table(globals)
  put("\n")
end
flush()
