# Resources of the machine's programs and libraries, written into ELF sections
# after linking (read by src/Platform/Resources.*).
#
# zeva_add_version_resource(<target> <version>)
#   gives the target a version resource whose "\StringFileInfo\041104b0\FileVersion"
#   is <version>. The section has a fixed size so that an installer can rewrite
#   the version of an installed copy in place.
# zeva_add_module_resource(<target> <type> <id> <module target>)
#   carries the built file of <module target> inside <target> as the resource
#   <type>/<id>; <target> links again whenever that file changes.
#
# Both must be called in the folder that creates <target>.

set(ZEVA_VERSION_SECTION_SIZE 512)
find_program(ZEVA_OBJCOPY NAMES objcopy REQUIRED)

function(zeva_add_version_resource target version)
  set(text "\\StringFileInfo\\041104b0\\FileVersion=${version}\n")
  string(APPEND text "\\StringFileInfo\\041104b0\\ProductName=${target}\n")
  string(LENGTH "${text}" length)
  math(EXPR padding "${ZEVA_VERSION_SECTION_SIZE} - ${length}")
  if(padding LESS 0)
    message(FATAL_ERROR "the version resource of ${target} is longer than ${ZEVA_VERSION_SECTION_SIZE} bytes")
  endif()
  string(REPEAT "\n" ${padding} fill)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}.version)
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}${fill}" @ONLY)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${ZEVA_OBJCOPY} --add-section .zeva.version=${file}
            --set-section-flags .zeva.version=contents,readonly $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

function(zeva_add_module_resource target type id module)
  add_dependencies(${target} ${module})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${module}>)
  set(section .zeva.rsrc.${type}.${id})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${ZEVA_OBJCOPY} --add-section ${section}=$<TARGET_FILE:${module}>
            --set-section-flags ${section}=contents,readonly $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
