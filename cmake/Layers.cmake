# Every folder of src/ is one layer and one static library. A library sees the headers of its
# own folder and, through the libraries it links, those of the layers below it; nothing else.
# Each layer's include root holds a single link to its folder, so an include that runs up the
# layers (say "engine/access/X.h" from engine/core) does not resolve and the build fails.
function(tabshift_layer target folder)
  set(root ${PROJECT_BINARY_DIR}/layers/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
