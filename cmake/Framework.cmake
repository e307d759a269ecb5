# The framework's modules, in two kinds of target:
#
# - kelo_framework_headers (NAME MODULES...): an interface with the modules' headers and
#   definitions only. The layer libraries (the engine, the drawing helpers) compile
#   against these, so that they carry none of the framework's code themselves.
# - kelo_framework_code (NAME MODULES...): a static library with the modules' code, for a
#   binary that does not carry the plug-in (the tests and benchmarks of a layer). The
#   plug-in compiles its own modules, so every binary holds each module's code once.

function(kelo_framework_headers name)
    add_library(${name} INTERFACE)

    foreach(module IN LISTS ARGN)
        target_include_directories(${name} SYSTEM INTERFACE
            $<TARGET_PROPERTY:juce::${module},INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(${name} INTERFACE
            $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
    endforeach()

    target_compile_features(${name} INTERFACE cxx_std_17)
    target_link_libraries(${name} INTERFACE juce::juce_recommended_config_flags)
endfunction()

function(kelo_framework_code name)
    add_library(${name} STATIC)
    target_link_libraries(${name} PRIVATE ${ARGN} PUBLIC juce::juce_recommended_config_flags)

    # No networking, no web views, no usage reports: nothing here talks to the outside.
    target_compile_definitions(${name} PRIVATE
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STANDALONE_APPLICATION=1)
endfunction()
