-- One step of KELO's test in Ardour, run headless on the Dummy backend:
--
--   ardour7-lua kelo.lua <step> <session folder> <session name> [program]
--
-- Steps: create, list, tweak, read, mute. Every result line starts with "KELO " so that
-- the test tells it from Ardour's own output; a failed check raises an error, and
-- ardour7-lua then exits non-zero. The Ardour 8 test (../ardour8) runs these steps too.

local step, folder, name, program = arg[1], arg[2], arg[3], arg[4]

local titles = { "Shape", "PW", "Sub", "Cutoff", "Resonance", "Env Amount", "Key Track",
                 "Attack", "Decay", "Sustain", "Release", "Glide", "Drive", "Volume" }

local function report (...)
	print ("KELO " .. table.concat ({ ... }, " "))
end

-- Parameter changes and program loads reach a VST3 plug-in on the process thread, and
-- what it sends back arrives with later cycles: let the engine run before reading.
local function settle ()
	ARDOUR.LuaAPI.usleep (400000)
end

local function start (create)
	AudioEngine:set_backend ("None (Dummy)", "", "")
	AudioEngine:start (false)
	if create then
		assert (create_session (folder, name, 48000), "cannot create the session")
	else
		assert (load_session (folder, name), "cannot open the session")
	end
	settle ()
end

local function kelo ()
	local route = Session:route_by_name ("KELO")
	assert (not route:isnil (), "no track named KELO")
	local track = route:to_track ()
	local proc = track:nth_plugin (0)
	assert (not proc:isnil (), "no plug-in on the KELO track")
	return track, proc, proc:to_insert ():plugin (0)
end

local function values (proc)
	local v = {}
	for i = 1, #titles do
		local ok
		v[i] = string.format ("%.6f", ARDOUR.LuaAPI.get_processor_param (proc, i - 1, ok))
	end
	return table.concat (v, " ")
end

local function programUri (plugin, index)
	return string.format ("VST3-P:%s:%04d", plugin:unique_id (), index)
end

local function loadProgram (plugin, label)
	local preset = plugin:preset_by_label (label)
	assert (preset and preset.label == label, "Ardour does not list the program " .. label)
	assert (plugin:load_preset (preset), "Ardour cannot load the program " .. label)
	settle ()
end

-- The Ardour 8 test runs steps of its own with these helpers.
if KELO_HELPERS_ONLY then
	return { report = report, settle = settle, start = start, kelo = kelo, values = values, loadProgram = loadProgram }
end

local steps = {}

-- A session with KELO on a MIDI track and a region of a few notes.
function steps.create ()
	start (true)

	local info
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.type == ARDOUR.PluginType.VST3 and p.name == "TIV KELO" then
			info = p
		end
	end
	assert (info, "Ardour's plug-in list has no TIV KELO")
	report ("found", info.name, "by", info.creator, "category", info.category)

	local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
	                                       ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
	                                       true, info, nil, nil, 1, "KELO",
	                                       ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	assert (tracks:size () == 1, "no track was made")
	local track, proc, plugin = kelo ()
	assert (not track:to_midi_track ():isnil (), "the KELO track is not a MIDI track")
	report ("instantiated", plugin:name (), "on MIDI track", track:name ())

	-- Ardour's scripting has no "new MIDI region": an empty track bounced without
	-- processing gives an empty one, and the playlist takes a copy of it.
	local bounced = track:bounce_range (0, 4 * 48000, ARDOUR.InterThreadInfo (), ARDOUR.LuaAPI.nil_proc (), false, "notes")
	assert (not bounced:isnil (), "the bounce made no region")
	local playlist = track:playlist ()
	-- Only inside an undo operation of this name does the session range grow to the region.
	Session:begin_reversible_command ("insert region")
	playlist:to_stateful ():clear_changes ()
	playlist:add_region (bounced, Temporal.timepos_t (0), 1, false, 0, 0, false)
	Session:add_stateful_diff_command (playlist:to_statefuldestructible ())
	Session:commit_reversible_command (nil)

	local region
	for r in playlist:region_list ():iter () do
		region = r:to_midiregion ()
	end
	assert (region and not region:isnil (), "no MIDI region on the track")
	local model = region:midi_source (0):model ()
	local notes = model:new_note_diff_command ("notes")
	for i, note in ipairs ({ 48, 55, 60, 64, 67 }) do
		notes:add (ARDOUR.LuaAPI.new_noteptr (1, Temporal.Beats (i - 1, 0), Temporal.Beats (0, 960), note, 100))
	end
	model:apply_command (Session, notes)
	report ("region", Session:current_start_sample (), Session:current_end_sample ())

	Session:save_state ("", false, false, false, false, false)
end

-- What Ardour lists, and what it shows after loading each program.
function steps.list ()
	start (false)
	local _, proc, plugin = kelo ()

	local names = {}
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_input (i) then
			table.insert (names, plugin:parameter_label (i))
		end
	end
	report ("parameters", #names, table.concat (names, "|"))

	local labels = {}
	for i = 0, 7 do
		local preset = plugin:preset_by_uri (programUri (plugin, i))
		if preset then
			table.insert (labels, preset.label)
		end
	end
	report ("programs", #labels, table.concat (labels, "|"))

	for _, label in ipairs (labels) do
		loadProgram (plugin, label)
		report ("shows", label, values (proc))
	end
end

-- Every parameter moved, after a program when one is named, and the session saved.
function steps.tweak ()
	start (false)
	local _, proc, plugin = kelo ()

	if program then
		loadProgram (plugin, program)
	end

	for i = 1, #titles do
		-- Away from every default and from every program's value.
		local value = (i == 1) and 2 / 3 or 0.11 + 0.05 * (i - 1)
		assert (ARDOUR.LuaAPI.set_processor_param (proc, i - 1, value), "cannot set " .. titles[i])
	end
	settle ()

	report ("values", values (proc))
	Session:save_state ("", false, false, false, false, false)
end

-- The session opened in this fresh process; what KELO then saves goes to a snapshot
-- named "reopened", to compare with the state it was opened from.
function steps.read ()
	start (false)
	local _, proc = kelo ()
	report ("values", values (proc))
	Session:save_state ("reopened", false, false, false, false, false)
end

function steps.mute ()
	start (false)
	local track = kelo ()
	for region in track:playlist ():region_list ():iter () do
		region:set_muted (true)
	end
	Session:save_state ("", false, false, false, false, false)
	report ("muted")
end

-- The peak of a 16-bit WAV file in dBFS, as ardour7-export writes it by default.
function steps.peak ()
	local file = assert (io.open (folder, "rb"), "cannot read " .. folder)
	local bytes = file:read ("a")
	file:close ()
	assert (bytes:sub (1, 4) == "RIFF" and bytes:sub (9, 12) == "WAVE", folder .. " is not a WAV file")

	local at, bits, peak = 13, nil, 0
	while at + 8 <= #bytes do
		local id, size = bytes:sub (at, at + 3), string.unpack ("<I4", bytes, at + 4)
		if id == "fmt " then
			bits = string.unpack ("<I2", bytes, at + 22)
		elseif id == "data" then
			assert (bits == 16, "expected 16-bit samples, found " .. tostring (bits))
			for i = at + 8, at + 7 + size - 1, 2 do
				peak = math.max (peak, math.abs (string.unpack ("<i2", bytes, i)))
			end
		end
		at = at + 8 + size + size % 2
	end

	report ("peak", peak == 0 and "-inf" or string.format ("%.1f", 20 * math.log (peak / 32768, 10)))
end

assert (steps[step], "no step " .. tostring (step))
steps[step] ()

if Session then
	close_session ()
end
