# duskhaven_embed_text(<target> HEADER <header> NAMESPACE <ns> TEXTS <NAME> <file> ...):
# adds to <target> a generated source that defines each file's contents as `const std::string_view
# NAME` in <ns>; <header> declares them. The source is regenerated whenever a file changes.
function(duskhaven_embed_text target)
  cmake_parse_arguments(ARG "" "HEADER;NAMESPACE" "TEXTS" ${ARGN})
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_text.cmake)
  set(files "")
  set(pairs "")
  list(LENGTH ARG_TEXTS count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_TEXTS ${i} name)
    list(GET ARG_TEXTS ${j} file)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND files "${file}")
    list(APPEND pairs "${name}" "${file}")
  endforeach()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_texts.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DHEADER=${ARG_HEADER} -DNAMESPACE=${ARG_NAMESPACE}
            -P ${script} -- ${pairs}
    DEPENDS ${files} ${script}
    COMMENT "Embedding the texts of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
