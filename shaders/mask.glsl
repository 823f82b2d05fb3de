// Translucent backings behind text: plain colour, drawn without depth test. Vertices pcl.
#include "rawColor.glsl"
