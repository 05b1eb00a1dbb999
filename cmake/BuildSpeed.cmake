# Build settings that only make the build faster; what is built stays the same.

# lld links the many test binaries (each with all of JUCE and debug information) several times
# faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld KELVORY_LINKER_LLD)
if(KELVORY_LINKER_LLD)
    add_link_options(-fuse-ld=lld)
endif()

# kelvory_precompile_headers(<target> <PRIVATE|PUBLIC|INTERFACE> [headers...]): the framework's and
# the JSON library's headers, which nearly every one of our files includes, parsed once per target
# instead of once per file. JUCE's own module files include them under settings of their own and
# are left out (plugin/CMakeLists.txt).
function(kelvory_precompile_headers target scope)
    target_precompile_headers(${target} ${scope}
        "$<$<COMPILE_LANGUAGE:CXX>:<juce_audio_processors/juce_audio_processors.h>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<juce_gui_extra/juce_gui_extra.h>>"
        "$<$<COMPILE_LANGUAGE:CXX>:<nlohmann/json.hpp>>"
        ${ARGN})
endfunction()
