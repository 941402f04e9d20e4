# Copies a language's rendered pictures (FROM/Image*.png, without their drawings in src/) into the
# page's folder (TO), then writes STAMP. Run by the build with -DFROM= -DTO= -DSTAMP=.
file(GLOB pictures "${FROM}/Image*.png")
file(COPY ${pictures} DESTINATION "${TO}")
file(TOUCH "${STAMP}")
