# velmora_embed_assets(<library> <asset dir> <function>): a static library whose generated source holds every file
# of <asset dir>, reached through velmora::shell::<function>().
function(velmora_embed_assets target dir function)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND velmora-embed "${dir}" "${out}" "${function}"
    DEPENDS velmora-embed ${files}
    COMMENT "Embedding the assets of ${dir}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC velmora_shell)
endfunction()
