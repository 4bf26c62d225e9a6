# `corvantis fixtures add` and `corvantis validate` on a copy of the demo rig, as a script uses
# them: exit statuses, the rig file written (or, on a refusal, left byte for byte as it was) and
# what validate finds. Run with -DTOOL=<corvantis> -DDEMO=<demo rig> -DWORK=<scratch folder>.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(rig ${WORK}/rig.json)
configure_file(${DEMO} ${rig} COPYONLY)

# Runs the tool; fails unless it exits with `status` and its output matches `pattern`.
function(expect status pattern)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL status OR NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "corvantis ${ARGN}\nexited ${result} (wanted ${status}), output:\n${out}${err}\n(wanted: ${pattern})")
  endif()
endfunction()

# Two RGBW PARs of the library into universe 0 of the demo rig, then a clean validation.
expect(0 "updated .*added 2 devices of \"Generic Generic RGBW \\(RGBW Dimmer\\)\" to patch \"dmx\", universe 0\n  wash-1  address 100-104\n  wash-2  address 105-109"
       fixtures add ${rig} "Generic/Generic RGBW" --mode "RGBW Dimmer" --universe 0 --address 100 --count 2 --id wash)
expect(0 "rig.json: 0 errors, 0 warnings" validate ${rig})
expect(0 "devices: 16\n.*wash-2 +Generic Generic RGBW \\(RGBW Dimmer\\) +color, intensity" info ${rig})

# Refusals leave the file as it was: an overlap, a footprint past slot 512, a taken id.
file(READ ${rig} before)
expect(1 "overlaps device \"wash-1\", which writes slot 101"
       fixtures add ${rig} "Generic/Generic RGBW" --mode "RGBW" --universe 0 --address 101)
expect(1 "would end at slot 514, past slot 512"
       fixtures add ${rig} "Generic/Generic RGBW" --mode "RGBW" --universe 0 --address 511)
expect(1 "the rig has a device \"wash-1\" already"
       fixtures add ${rig} "Generic/Generic RGBW" --mode "RGBW" --universe 1 --address 300 --id wash)
expect(2 "--address needs a DMX address, 1-512"
       fixtures add ${rig} "Generic/Generic RGBW" --mode "RGBW" --universe 0 --address 0)
file(READ ${rig} after)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "a refused fixtures add changed ${rig}")
endif()

# A user's own definition works the same way; its loss is reported, and with --strict refused.
file(WRITE ${WORK}/mine.qxf [[<FixtureDefinition><Manufacturer>Me</Manufacturer><Model>Hue Can</Model>
 <Channel Name="Hue" Preset="IntensityHue"/><Channel Name="Dimmer" Preset="IntensityDimmer"/>
 <Mode Name="2ch"><Channel Number="0">Dimmer</Channel><Channel Number="1">Hue</Channel></Mode></FixtureDefinition>]])
expect(1 "mode \"2ch\": channel \"Hue\": colour as hue: .*strict import"
       fixtures add ${rig} ${WORK}/mine.qxf --mode 2ch --universe 1 --address 200 --strict)
expect(0 "loss: slot 2 \"Hue\": colour as hue: a float the colour parameter does not drive \\[structural\\]\n.*added 1 device"
       fixtures add ${rig} ${WORK}/mine.qxf --mode 2ch --universe 1 --address 200)
expect(0 "\"licence\" : \"unknown\"" fixtures show ${WORK}/mine.qxf --mode 2ch --json)

# A new rig file, and a rig that validate finds errors in.
expect(0 "created .*note: no interface of patch \"dmx\" carries universe 3 yet"
       fixtures add ${WORK}/new.json "Generic/Generic Smoke" --mode Normal --universe 3 --address 1)
expect(1 "error: patch \"dmx\": no interface carries universe 3, but 1 device is patched to it \\(\"generic-smoke-1\"\\)\n.*1 error, 0 warnings"
       validate ${WORK}/new.json)
expect(1 "mine.qxf is not a valid rig file: JSON parse error"
       fixtures add ${WORK}/mine.qxf "Generic/Generic Smoke" --mode Normal --universe 3 --address 1)
file(WRITE ${WORK}/other.json "{\"shows\": []}")
expect(1 "other.json is not a rig file: it has no \"version\" member"
       fixtures add ${WORK}/other.json "Generic/Generic Smoke" --mode Normal --universe 3 --address 1)
file(READ ${WORK}/other.json other)
if(NOT other STREQUAL "{\"shows\": []}")
  message(FATAL_ERROR "fixtures add changed a file that is no rig file")
endif()
