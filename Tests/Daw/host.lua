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

-- What the host lets a user move on the plug-in: {label, lower, upper, get, set}. VST3 parameters
-- are plug-in parameters to the host; LV2 parameters (lv2:Parameter) are plug-in properties.
local function controls_of (processor)
	local plugin = processor:to_insert ():plugin (0)
	local found = {}

	-- `which` counts all of the plug-in's parameters, inputs and outputs, as the host's calls do.
	local which = 0
	while true do
		local id, valid = plugin:nth_parameter (which, true)
		if not valid[2] then
			break
		end
		if plugin:parameter_is_input (id) then
			local _, descriptor = plugin:get_parameter_descriptor (id, ARDOUR.ParameterDescriptor ())
			local n = which
			found[#found + 1] = {
				label = descriptor[2].label, lower = descriptor[2].lower, upper = descriptor[2].upper,
				get = function () return ARDOUR.LuaAPI.get_processor_param (processor, n, true) end,
				set = function (value) return ARDOUR.LuaAPI.set_processor_param (processor, n, value) end,
				automation = function ()
					return processor:to_automatable ():automation_control (
						Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, id), false)
				end,
			}
		end
		which = which + 1
	end

	-- The Lua bindings name no property type: a plug-in insert's other automatable controls are
	-- its properties.
	local automatable = processor:to_automatable ()
	for parameter in automatable:all_automatable_params ():iter () do
		if parameter:type () ~= ARDOUR.AutomationType.PluginAutomation then
			local control = automatable:automation_control (parameter, false)
			found[#found + 1] = {
				label = control:desc ().label, lower = control:lower (), upper = control:upper (),
				get = function () return control:get_value () end,
				set = function (value)
					control:set_value (value, PBD.GroupControlDisposition.NoGroup)
					return true
				end,
				automation = function () return control end,
			}
		end
	end
	return found
end

local function control_named (processor, label)
	for _, control in ipairs (controls_of (processor)) do
		if control.label == label then
			return control
		end
	end
	error ("the plug-in has no control " .. label)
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

-- Takes the plug-in off the track, as a user deletes it.
function commands.unplugin (track_name)
	local route = Session:route_by_name (track_name)
	assert (not route:isnil (), "no track named " .. track_name)
	assert (route:remove_processor (plugin_insert (track_name), nil, true) == 0, "the plug-in could not be removed")
	collectgarbage ()   -- the last reference the script held
	return {}
end

-- Each control as LABEL=LOWER:UPPER.
function commands.controls (track_name)
	local words = {}
	for _, control in ipairs (controls_of (plugin_insert (track_name))) do
		words[#words + 1] = string.format ("%s=%.9g:%.9g", control.label, control.lower, control.upper)
	end
	return words
end

-- Each control's value as the host sees it, as LABEL=VALUE.
function commands.get (track_name)
	local words = {}
	for _, control in ipairs (controls_of (plugin_insert (track_name))) do
		words[#words + 1] = string.format ("%s=%.9g", control.label, control.get ())
	end
	return words
end

-- Sets a control as the host's own automation does.
function commands.set (track_name, label, value)
	local control = control_named (plugin_insert (track_name), label)
	assert (control.set (tonumber (value)), "the value was refused")
	return {}
end

-- Writes an automation lane for a control and sets it to play: POINTS are SECONDS VALUE pairs,
-- values as `controls` gives their range.
function commands.automate (track_name, label, ...)
	local points = { ... }
	local control = control_named (plugin_insert (track_name), label).automation ()
	assert (not control:isnil (), "the host cannot automate " .. label)
	local list = control:alist ()
	local rate = Session:nominal_sample_rate ()
	list:clear_list ()
	for i = 1, #points, 2 do
		list:add (Temporal.timepos_t (math.floor (tonumber (points[i]) * rate)), tonumber (points[i + 1]), false, true)
	end
	control:set_automation_state (ARDOUR.AutoState.Play)
	return {}
end

-- Sets how a control's lane works: Off (Manual), Play, Write, Touch or Latch.
function commands.lane_mode (track_name, label, mode)
	local control = control_named (plugin_insert (track_name), label).automation ()
	assert (not control:isnil (), "the host cannot automate " .. label)
	control:set_automation_state (ARDOUR.AutoState[mode])
	return {}
end

-- Plays the session from its start.
function commands.roll ()
	Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	return {}
end

function commands.halt ()
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	return {}
end

-- Where the transport is, in seconds, and whether it rolls.
function commands.transport ()
	return { string.format ("%.3f", Session:transport_sample () / Session:nominal_sample_rate ()),
	         Session:transport_rolling () and "rolling" or "stopped" }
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
