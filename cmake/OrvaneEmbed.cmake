# orvane_embed_text(TARGET SYMBOL FILE): compiles FILE's bytes into TARGET as
#   namespace orvane::embedded { extern std::string_view const SYMBOL; }
# declared in the generated header <embedded/SYMBOL.hpp>.
function(orvane_embed_text target symbol file)
  get_filename_component(input "${file}" ABSOLUTE)
  set(out_dir "${ORVANE_GENERATED_DIR}/embedded")
  set(out_cpp "${out_dir}/${symbol}.cpp")
  set(out_hpp "${out_dir}/${symbol}.hpp")
  # Ninja makes an output's folder itself; Makefiles and other generators do not.
  file(MAKE_DIRECTORY "${out_dir}")
  add_custom_command(
    OUTPUT "${out_cpp}" "${out_hpp}"
    COMMAND embed_text "${symbol}" "${input}" "${out_cpp}.tmp" "${out_hpp}.tmp"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${out_cpp}.tmp" "${out_cpp}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${out_hpp}.tmp" "${out_hpp}"
    COMMAND ${CMAKE_COMMAND} -E touch "${out_cpp}" "${out_hpp}"
    DEPENDS embed_text "${input}"
    COMMENT "Embedding ${file} as ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out_cpp}" "${out_hpp}")
endfunction()
