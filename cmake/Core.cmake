# The core library: the control table and its value model, the wire protocol, the connection, the
# control thread and the unit's lock, the preset format and store. It holds the framework's
# non-GUI modules (core, events, data structures) and nothing of the window system, so the
# command line and the fuzz targets link it alone; the plug-in's shared code (cmake/Plugin.cmake)
# is built on top of it.

file(GLOB tq7_core_sources CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/Source/Core/*.cpp"
    "${PROJECT_SOURCE_DIR}/Source/Presets/*.cpp"
    "${PROJECT_SOURCE_DIR}/Source/Hardware/*.cpp")
add_library(TQ7Core STATIC ${tq7_core_sources})

# The framework compiles a module into every target that links it. These three are compiled into
# this library once: every target built on it (the plug-in's shared code, the command line, the
# tests) takes TQ7_ON_CORE_LIBRARY from it and sees only their headers and definitions.
foreach(module IN ITEMS juce_core juce_events juce_data_structures)
    get_target_property(module_sources ${module} INTERFACE_SOURCES)
    set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES
        "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:TQ7_ON_CORE_LIBRARY>>>:${module_sources}>")
endforeach()
set_target_properties(TQ7Core PROPERTIES INTERFACE_TQ7_ON_CORE_LIBRARY ON)
set_property(TARGET TQ7Core APPEND PROPERTY COMPATIBLE_INTERFACE_BOOL TQ7_ON_CORE_LIBRARY)

target_include_directories(TQ7Core PUBLIC "${PROJECT_SOURCE_DIR}/Source" ${HIDAPI_INCLUDE_DIRS})

target_compile_definitions(TQ7Core
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1
        JUCE_JACK=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        TQ7_VENDOR_ID=${TQ7_VENDOR_ID}
        TQ7_PRODUCT_PAGE="${TQ7_PRODUCT_PAGE}"
        TQ7_VERSION_STRING="${PROJECT_VERSION}")

target_link_libraries(TQ7Core
    PUBLIC
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags
    PRIVATE
        EXPAT::EXPAT)
set_target_properties(TQ7Core PROPERTIES POSITION_INDEPENDENT_CODE TRUE)

# Only the connection needs the product identifier.
set_property(SOURCE "${PROJECT_SOURCE_DIR}/Source/Hardware/HidConnection.cpp" APPEND PROPERTY
    COMPILE_DEFINITIONS TQ7_PRODUCT_ID=${TQ7_PRODUCT_ID})

# udev for the device watcher alone: the definition on that one file keeps the rest of the
# library (and the framework's modules) compiled exactly as before.
if(LIBUDEV_FOUND)
    target_link_libraries(TQ7Core PRIVATE ${LIBUDEV_LINK_LIBRARIES})
    set_source_files_properties("${PROJECT_SOURCE_DIR}/Source/Hardware/DeviceWatcher.cpp"
        PROPERTIES COMPILE_DEFINITIONS TQ7_HAVE_UDEV=1)
endif()

if(WIN32)
    # Debian's framework has its bundled zlib removed; the core module's streams need one.
    target_link_libraries(TQ7Core PRIVATE ZLIB::ZLIB)
endif()
