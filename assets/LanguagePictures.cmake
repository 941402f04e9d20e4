# The rule that renders the pictures of the languages for a program that ships them: one command
# per language (so that the build runs them side by side), each writing OUTDIR/LANG/ with
# assets/render-languages.sh and checking that every text fits its band. Re-run only when the
# language's catalogue or the drawings change.
#
#   padwright_render_language_pictures(OUTDIR LANGUAGES_VAR OUTPUTS_VAR)
# sets OUTPUTS_VAR to the files the commands write (a target depends on them).
find_program(PADWRIGHT_RSVG_CONVERT rsvg-convert)
# A program ships the pictures of every language by default where they can be rendered.
if(PADWRIGHT_RSVG_CONVERT)
  set(PADWRIGHT_LANGUAGE_PICTURES_DEFAULT ON)
else()
  set(PADWRIGHT_LANGUAGE_PICTURES_DEFAULT OFF)
endif()

# Every catalogue in po/, as the text layer compiles them.
file(GLOB padwright_catalogues RELATIVE ${PROJECT_SOURCE_DIR}/po ${PROJECT_SOURCE_DIR}/po/*.po)
string(REPLACE ".po" "" PADWRIGHT_PICTURE_LANGUAGES "${padwright_catalogues}")

function(padwright_render_language_pictures outdir outputs_var)
  set(assets ${PROJECT_SOURCE_DIR}/assets)
  file(GLOB drawing_tools ${assets}/tools/*.py)
  set(outputs)
  foreach(language ${PADWRIGHT_PICTURE_LANGUAGES})
    # The last file the script writes for the language.
    set(last ${outdir}/${language}/Image25@3x.png)
    add_custom_command(
      OUTPUT ${last}
      COMMAND ${assets}/render-languages.sh ${outdir} ${language}
      DEPENDS ${PROJECT_SOURCE_DIR}/po/${language}.po ${assets}/render-languages.sh
              ${drawing_tools} ${PROJECT_SOURCE_DIR}/po/tools/pofile.py
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      COMMENT "Rendering the pictures in ${language}"
      VERBATIM)
    list(APPEND outputs ${last})
  endforeach()
  set(${outputs_var} ${outputs} PARENT_SCOPE)
endfunction()
