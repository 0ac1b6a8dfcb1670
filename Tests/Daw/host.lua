-- Runs inside Ardour's headless Lua session host (ardour7-lua) and serves one command per line
-- from standard input, so that a test can do between two commands what a user does meanwhile:
-- plug a unit in, turn one of its controls, wait.
--
--   command ::= NAME ARGUMENT...            (separated by tabs)
--   answer  ::= "ok" VALUE...  |  "error" TEXT     (one line, tab-separated)
--
-- Tracks are found by name; a track's plug-in is the first plug-in on it.

local function answer (words)
	io.stdout:write (table.concat (words, "\t") .. "\n")
	io.stdout:flush ()
end

local function plugin_insert (track_name)
	assert (Session, "no session is open")
	local route = Session:route_by_name (track_name)
	assert (not route:isnil (), "no track named " .. track_name)
	local processor = route:nth_plugin (0)
	assert (not processor:isnil (), "no plug-in on " .. track_name)
	return processor
end

-- The plug-in's control inputs: {which, label, lower, upper}, where `which` counts all of its
-- controls (inputs and outputs) the way the host's parameter calls do.
local function control_inputs (processor)
	local plugin = processor:to_insert ():plugin (0)
	local inputs = {}
	local which = 0
	while true do
		local id, found = plugin:nth_parameter (which, true)
		if not found[2] then
			break
		end
		if plugin:parameter_is_input (id) then
			local _, descriptor = plugin:get_parameter_descriptor (id, ARDOUR.ParameterDescriptor ())
			local d = descriptor[2]
			inputs[#inputs + 1] = { which = which, label = d.label, lower = d.lower, upper = d.upper }
		end
		which = which + 1
	end
	return inputs
end

local commands = {}

function commands.create (folder, name)
	assert (create_session (folder, name, 48000), "the session could not be created")
	return {}
end

function commands.open (folder, name)
	assert (load_session (folder, name), "the session could not be opened")
	return {}
end

function commands.save ()
	assert (Session:save_state ("", false, false, false, false, false) == 0, "the session could not be saved")
	return {}
end

function commands.close ()
	close_session ()
	return {}
end

function commands.track (name)
	local tracks = Session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
	                                        ARDOUR.TrackMode.Normal, true)
	assert (tracks:size () == 1, "the track could not be added")
	return {}
end

-- FORMAT is VST3 or LV2; ID is the plug-in's name (VST3) or URI (LV2).
function commands.plugin (track_name, format, id)
	local route = Session:route_by_name (track_name)
	assert (not route:isnil (), "no track named " .. track_name)
	local processor = ARDOUR.LuaAPI.new_plugin (Session, id, ARDOUR.PluginType[format], "")
	assert (not processor:isnil (), "the host found no " .. format .. " plug-in " .. id)
	assert (route:add_processor_by_index (processor, 0, nil, true) == 0, "the plug-in could not be added")
	return {}
end

-- Each control input as LABEL=WHICH:LOWER:UPPER.
function commands.controls (track_name)
	local words = {}
	for _, input in ipairs (control_inputs (plugin_insert (track_name))) do
		words[#words + 1] = string.format ("%s=%d:%g:%g", input.label, input.which, input.lower, input.upper)
	end
	return words
end

-- Each control input's value as the host sees it, as LABEL=VALUE.
function commands.get (track_name)
	local processor = plugin_insert (track_name)
	local words = {}
	for _, input in ipairs (control_inputs (processor)) do
		local value = ARDOUR.LuaAPI.get_processor_param (processor, input.which, true)
		words[#words + 1] = string.format ("%s=%.9g", input.label, value)
	end
	return words
end

-- Sets control WHICH to VALUE as the host's own automation does.
function commands.set (track_name, which, value)
	local processor = plugin_insert (track_name)
	assert (ARDOUR.LuaAPI.set_processor_param (processor, tonumber (which), tonumber (value)), "the value was refused")
	return {}
end

function commands.sleep (seconds)
	sleep (tonumber (seconds))
	return {}
end

answer ({ "ready" })

for line in io.lines () do
	local words = {}
	for word in string.gmatch (line, "[^\t]+") do
		words[#words + 1] = word
	end
	local name = table.remove (words, 1)
	if name == "quit" then
		break
	end
	local command = commands[name or ""]
	if not command then
		answer ({ "error", "unknown command " .. tostring (name) })
	else
		local done, result = pcall (command, table.unpack (words))
		if done then
			table.insert (result, 1, "ok")
			answer (result)
		else
			answer ({ "error", tostring (result) })
		end
	end
end

if Session then
	close_session ()
end
