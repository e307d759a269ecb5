-- One step of KELO's test in Ardour 8, run headless on the Dummy backend:
--
--   ardour8-lua kelo.lua <step> <session folder> <session name> [arguments]
--
-- Steps of its own: program, notes, opened, compare; every other step is the Ardour 7
-- test's (../ardour/kelo.lua), which Ardour 8 runs as it is. Result lines start with
-- "KELO "; the last one, "KELO done <step>", shows the step ran to its end, since Ardour 8
-- can abort while it exits, after the work is done.

local step, folder, name = arg[1], arg[2], arg[3]
local here = debug.getinfo (1, "S").source:match ("^@(.*)/[^/]*$") or "."

-- Ardour 8 may abort on its way out and lose what print left in its buffer: every line
-- goes out at once, the Ardour 7 test's included.
function print (...)
	local words = {}
	for i = 1, select ("#", ...) do
		words[i] = tostring (select (i, ...))
	end
	io.stdout:write (table.concat (words, "\t"), "\n")
	io.stdout:flush ()
end

-- The Ardour 7 test's helpers, for the steps of this one.
KELO_HELPERS_ONLY = true
local helpers = dofile (here .. "/../ardour/kelo.lua")
KELO_HELPERS_ONLY = nil
local report, settle, start, kelo, values = helpers.report, helpers.settle, helpers.start, helpers.kelo, helpers.values

-- The 16-bit WAV reader of the Ardour 7 test is not enough here: samples are compared
-- as 32-bit floats, as kelo-render --float and ardour8-export -b float write them.
local function readWav (path)
	local file = assert (io.open (path, "rb"), "cannot read " .. path)
	local bytes = file:read ("a")
	file:close ()
	assert (bytes:sub (1, 4) == "RIFF" and bytes:sub (9, 12) == "WAVE", path .. " is not a WAV file")
	-- A file cut short when its writer died says so in its sizes.
	assert (string.unpack ("<I4", bytes, 5) + 8 == #bytes, path .. " is incomplete")

	local wav, at = {}, 13
	while at + 8 <= #bytes do
		local id, size = bytes:sub (at, at + 3), string.unpack ("<I4", bytes, at + 4)
		if id == "fmt " then
			local tag, channels, rate, _, _, bits = string.unpack ("<I2I2I4I4I2I2", bytes, at + 8)
			if tag == 0xFFFE then
				tag = string.unpack ("<I2", bytes, at + 32)
			end
			assert (tag == 3 and bits == 32, path .. " does not hold 32-bit float samples")
			wav.channels, wav.rate = channels, rate
		elseif id == "data" then
			assert (at + 8 + size - 1 <= #bytes, path .. " is incomplete")
			wav.data = bytes:sub (at + 8, at + 7 + size)
		end
		at = at + 8 + size + size % 2
	end
	assert (wav.channels and wav.data, path .. " has no format or no samples")
	wav.frames = #wav.data // (4 * wav.channels)
	return wav
end

local function peakOf (data, first, last)
	local peak = 0
	for i = first, last do
		peak = math.max (peak, math.abs (string.unpack ("<f", data, 4 * i + 1)))
	end
	return peak
end

local function dB (peak)
	return peak == 0 and "-inf" or string.format ("%.1f", 20 * math.log (peak, 10))
end

local steps = {}

-- A program picked from Ardour's preset list, then the parameters given as INDEX=VALUE
-- (normalised) changed, and the session saved.
function steps.program ()
	start ()
	local _, proc, plugin = kelo ()
	helpers.loadProgram (plugin, arg[4])
	for i = 5, #arg do
		local index, value = arg[i]:match ("^(%d+)=([%d.]+)$")
		assert (index, "not INDEX=VALUE: " .. arg[i])
		assert (ARDOUR.LuaAPI.set_processor_param (proc, tonumber (index), tonumber (value)), "cannot set " .. index)
	end
	settle ()
	report ("values", values (proc))
	Session:save_state ("", false, false, false, false, false)
end

-- The notes of the KELO track's region as a Standard MIDI File, for kelo-render to play:
-- Ardour's own beats at its 1920 ticks a beat, at the session's tempo.
function steps.notes ()
	start ()
	local track = kelo ()
	local bpm = Temporal.TempoMap.read ():tempo_at (Temporal.timepos_t (0)):quarter_notes_per_minute ()
	local events, lastOff = {}, 0
	for r in track:playlist ():region_list ():iter () do
		local region = r:to_midiregion ()
		assert (region:position ():samples () == 0, "the region does not start the session")
		for note in ARDOUR.LuaAPI.note_list (region:model ()):iter () do
			local on = note:time ():to_ticks ()
			local off = on + note:length ():to_ticks ()
			local channel = note:channel () & 15
			table.insert (events, { on, 1, string.char (0x90 | channel, note:note (), note:velocity ()) })
			table.insert (events, { off, 0, string.char (0x80 | channel, note:note (), 64) })
			lastOff = math.max (lastOff, off)
		end
	end
	assert (#events > 0, "the region has no notes")
	-- At one tick, a note's end comes before the next note's start.
	table.sort (events, function (a, b) return a[1] < b[1] or (a[1] == b[1] and a[2] < b[2]) end)

	local function varLen (n)
		local out = string.char (n & 0x7F)
		n = n >> 7
		while n > 0 do
			out = string.char (0x80 | (n & 0x7F)) .. out
			n = n >> 7
		end
		return out
	end
	local chunk = { "\0\255\81\3" .. string.pack (">I3", math.floor (60e6 / bpm + 0.5)) }
	local now = 0
	for _, e in ipairs (events) do
		table.insert (chunk, varLen (e[1] - now) .. e[3])
		now = e[1]
	end
	table.insert (chunk, "\0\255\47\0")
	local body = table.concat (chunk)
	local file = assert (io.open (arg[4], "wb"))
	file:write ("MThd", string.pack (">I4I2I2I2", 6, 0, 1, 1920), "MTrk", string.pack (">I4", #body), body)
	file:close ()
	report ("notes", #events // 2, "ending at sample", math.floor (lastOff * Session:nominal_sample_rate () * 60 / bpm / 1920),
	        "at", bpm, "BPM; block", Session:get_block_size ())
end

-- The session opened with KELO gone: what the track holds in its place, saved again.
function steps.opened ()
	start ()
	local route = Session:route_by_name ("KELO")
	assert (not route:isnil (), "no track named KELO")
	local i, proc = 0, route:nth_processor (0)
	while not proc:isnil () do
		if proc:display_to_user () then
			report ("processor", proc:display_name ())
		end
		i = i + 1
		proc = route:nth_processor (i)
	end
	Session:save_state ("", false, false, false, false, false)
end

-- Two float WAV files, sample for sample over the frames both hold; beyond that, the
-- longer one's peak.
function steps.compare ()
	local a, b = readWav (folder), readWav (name)
	assert (a.channels == b.channels and a.rate == b.rate, "the files differ in channels or rate")
	local frames = math.min (a.frames, b.frames)
	local n = frames * a.channels
	local first = -1
	if a.data:sub (1, 4 * n) ~= b.data:sub (1, 4 * n) then
		for i = 0, n - 1 do
			if a.data:sub (4 * i + 1, 4 * i + 4) ~= b.data:sub (4 * i + 1, 4 * i + 4) then
				first = i
				break
			end
		end
	end
	local longer = a.frames > b.frames and a or b
	report ("compare", a.frames, b.frames, "frames", a.channels, "channels",
	        "first-difference", first < 0 and "none" or tostring (first // a.channels),
	        "peak", dB (peakOf (a.data, 0, n - 1)),
	        "rest", dB (peakOf (longer.data, n, longer.frames * a.channels - 1)))
end

if steps[step] then
	steps[step] ()
	if Session then
		close_session ()
	end
else
	dofile (here .. "/../ardour/kelo.lua")
end
report ("done", step)
