# A cache entry, so that the function works from every folder of the build.
find_program(KELVORY_PYTHON3 python3 REQUIRED)

# kelvory_add_web_archive(<target> <folder> [GENERATED] [DEPENDS <targets or files>...])
#
# Packs a built page folder (index.html at its root, its files under assets/) into a reproducible
# zip archive with tools/pack-web-archive.py and compiles it into the static library <target>,
# which defines nothing but kelvoryWebArchiveData and kelvoryWebArchiveSize (editor/WebArchive.h),
# and into the object library <target>_objects.
# The folder's files are found when CMake configures; a folder that another build step fills
# names that step under DEPENDS. A GENERATED folder is not listed at all (its file names change
# from build to build); its DEPENDS name the file that step touches each time it runs.
function(kelvory_add_web_archive target folder)
    cmake_parse_arguments(ARG "GENERATED" "" "DEPENDS" ${ARGN})
    set(files)
    if(NOT ARG_GENERATED)
        file(GLOB_RECURSE files CONFIGURE_DEPENDS "${folder}/*")
    endif()
    set(zip ${CMAKE_CURRENT_BINARY_DIR}/${target}.zip)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.c)

    add_custom_command(OUTPUT ${source}
        BYPRODUCTS ${zip}
        COMMAND ${KELVORY_PYTHON3} ${PROJECT_SOURCE_DIR}/tools/pack-web-archive.py
                ${folder} ${zip} ${source} kelvoryWebArchive
        DEPENDS ${PROJECT_SOURCE_DIR}/tools/pack-web-archive.py ${files} ${ARG_DEPENDS}
        COMMENT "Packing the page in ${folder}"
        VERBATIM)

    add_library(${target}_objects OBJECT ${source})
    add_library(${target} STATIC $<TARGET_OBJECTS:${target}_objects>)
endfunction()

# kelvory_link_web_archive(<target> <archive target>)
#
# Serves <archive target> in <target> instead of the product page. Its object file becomes a source
# of the final binary (of every binary linking <target>, when that is a static library), so the
# linker has the bytes before it reaches the product archive that Kelvory brings, and never takes
# that one.
function(kelvory_link_web_archive target archive)
    get_target_property(type ${target} TYPE)

    if(type STREQUAL "STATIC_LIBRARY")
        target_sources(${target} INTERFACE $<TARGET_OBJECTS:${archive}_objects>)
    else()
        target_sources(${target} PRIVATE $<TARGET_OBJECTS:${archive}_objects>)
    endif()

    add_dependencies(${target} ${archive}_objects)
endfunction()
