# The plug-in's shared code, on the core library: the processor, the editor and the standalone
# shell, with the framework's audio and GUI modules. The program, the plug-ins, the tests and the
# benchmarks link it.

if(TQ7_BUILD_PLUGINS AND WIN32)
    set(tq7_formats Standalone VST3)
elseif(TQ7_BUILD_PLUGINS)
    set(tq7_formats Standalone VST3 LV2)
else()
    set(tq7_formats Standalone)
endif()

juce_add_plugin(TQ7Control
    COMPANY_NAME "Brisquel Audio"
    COMPANY_WEBSITE "${TQ7_PRODUCT_PAGE}"
    COMPANY_EMAIL "support@brisquel.example"
    PRODUCT_NAME "Kelvara TQ7 Control"
    VERSION ${PROJECT_VERSION}
    FORMATS ${tq7_formats}
    PLUGIN_MANUFACTURER_CODE Brsq
    PLUGIN_CODE Ktq7
    BUNDLE_ID com.brisquel.kelvaratq7control
    LV2URI "https://brisquel.example/plugins/kelvara-tq7-control"
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx EQ)

file(GLOB tq7_sources CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/Source/Plugin/*.cpp"
    "${PROJECT_SOURCE_DIR}/Source/Editor/*.cpp"
    "${PROJECT_SOURCE_DIR}/Source/Standalone/*.cpp")
list(FILTER tq7_sources EXCLUDE REGEX ".*/StandaloneMain\\.cpp$")
target_sources(TQ7Control PRIVATE ${tq7_sources})

# The pictures, in the order the program lists them.
set(tq7_assets
    switch_act.svg switch_act_over.svg switch_act_magenta.svg switch_act_magenta_over.svg
    switch_act_green.svg switch_act_green_over.svg switch_act_red.svg switch_act_red_over.svg
    switch_deact.svg switch_deact_over.svg switch_deact_magenta.svg switch_deact_magenta_over.svg
    switch_deact_green.svg switch_deact_green_over.svg switch_deact_red.svg switch_deact_red_over.svg
    filter_divider.svg title.svg title_right.svg stereo_button.svg dual_mono_button.svg
    mid_button.svg dropdown_button_right.svg dropdown_button_left.svg light.svg save_arrow.svg
    reset_arrow.svg sync.svg settings.svg)
list(TRANSFORM tq7_assets PREPEND "${PROJECT_SOURCE_DIR}/Assets/")
foreach(asset IN LISTS tq7_assets)
    if(NOT EXISTS "${asset}")
        message(FATAL_ERROR "The picture ${asset} is missing; the program cannot be built without it.")
    endif()
endforeach()
juce_add_binary_data(TQ7Assets HEADER_NAME BinaryData.h NAMESPACE BinaryData SOURCES ${tq7_assets})
set_target_properties(TQ7Assets PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
target_link_libraries(TQ7Control PRIVATE TQ7Assets)

# The plug-in formats this build makes, for the About box.
set(tq7_plugin_formats ${tq7_formats})
list(REMOVE_ITEM tq7_plugin_formats Standalone)
list(JOIN tq7_plugin_formats " and " tq7_plugin_formats_text)
set_source_files_properties("${PROJECT_SOURCE_DIR}/Source/Editor/PluginEditor.cpp"
    PROPERTIES COMPILE_DEFINITIONS "TQ7_PLUGIN_FORMATS=\"${tq7_plugin_formats_text}\"")

target_link_libraries(TQ7Control
    PRIVATE
        juce::juce_audio_utils
        juce::juce_gui_extra
    PUBLIC
        TQ7Core
        juce::juce_recommended_config_flags
        juce::juce_recommended_lto_flags
        juce::juce_recommended_warning_flags)

if(WIN32)
    # The program reads no audio files, and the framework's package has the codecs' sources removed.
    target_compile_definitions(TQ7Control
        PUBLIC
            JUCE_USE_FLAC=0
            JUCE_USE_OGGVORBIS=0
            JUCE_USE_MP3AUDIOFORMAT=0
            JUCE_USE_LAME_AUDIO_FORMAT=0
            JUCE_USE_WINDOWS_MEDIA_FORMAT=0
            JUCE_ASIO=0)
    target_link_libraries(TQ7Control PRIVATE PNG::PNG JPEG::JPEG ZLIB::ZLIB)
endif()

# Consumers outside the plug-in wrappers (tests, benchmarks, fuzz targets) see the module headers
# and the same definitions without compiling the modules a second time.
# (the framework already re-exports which modules are available).
target_include_directories(TQ7Control INTERFACE $<TARGET_PROPERTY:TQ7Control,INCLUDE_DIRECTORIES>)

# The standalone program's entry point lives only in the program.
target_sources(TQ7Control_Standalone PRIVATE "${PROJECT_SOURCE_DIR}/Source/Standalone/StandaloneMain.cpp")

# The program and the plug-ins talk to real units through the system's hidapi; tests and
# benchmarks link the virtual units instead (VirtualUnit/).
foreach(format IN LISTS tq7_formats)
    target_link_libraries(TQ7Control_${format} PRIVATE PkgConfig::HIDAPI)
endforeach()

# Debian's framework package puts a fallback LV2 URI (the product name, with blanks, which hosts
# cannot parse) in place before the wrapper reads the generated one, so hand it the URI directly.
if(TARGET TQ7Control_LV2)
    get_target_property(tq7_lv2_uri TQ7Control JUCE_LV2URI)
    target_compile_definitions(TQ7Control_LV2 PRIVATE JucePlugin_LV2URI="${tq7_lv2_uri}")
endif()
