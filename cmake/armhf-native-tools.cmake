# Included into the armhf cross build (CMAKE_PROJECT_tidewick_INCLUDE, set by
# scripts/cross-armhf, with TIDEWICK_TOOLS=OFF). The helper programs under
# tools/ (loopback fake servers, screenshot helpers) are test fixtures, not
# product code, and a test program running under qemu-arm starts them with a
# plain exec, which the host kernel can only do for host programs. So they
# come from a native build of the same tree (TW_NATIVE_TOOLS_DIR) and are
# copied to the paths the test support code expects. Each copy is a target
# named like the tool, so the test fragments find it with if(TARGET ...) and
# add their build dependencies as usual.
if(NOT TW_NATIVE_TOOLS_DIR)
  message(FATAL_ERROR "TW_NATIVE_TOOLS_DIR: the native build of tools/")
endif()
file(GLOB tw_tool_lists ${PROJECT_SOURCE_DIR}/tools/*/CMakeLists.txt)
foreach(list ${tw_tool_lists})
  get_filename_component(dir ${list} DIRECTORY)
  get_filename_component(dir_name ${dir} NAME)
  file(STRINGS ${list} lines REGEX "^add_executable\\(")
  foreach(line ${lines})
    string(REGEX REPLACE "^add_executable\\(([A-Za-z0-9_]+).*" "\\1" tool "${line}")
    set(src ${TW_NATIVE_TOOLS_DIR}/tools/${dir_name}/${tool})
    set(dst ${PROJECT_BINARY_DIR}/tools/${dir_name}/${tool})
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "${src} is missing: build ${TW_NATIVE_TOOLS_DIR} first")
    endif()
    add_custom_command(OUTPUT ${dst}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/tools/${dir_name}
      COMMAND ${CMAKE_COMMAND} -E copy ${src} ${dst}
      DEPENDS ${src}
      COMMENT "Native ${tool} for the emulated tests")
    add_custom_target(${tool} ALL DEPENDS ${dst})
  endforeach()
endforeach()
