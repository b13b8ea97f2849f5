// The fixed-function light and material of the mesh viewers, as plain floats: the
// window-free viewer states hold and test them, the drawing hands them to OpenGL.
// Header-only and free of OpenGL, so that the cores can use it without the viewer
// library.
#pragma once

struct MeshLightMaterial
{
    float lightAmbient[4] = {0, 0, 0, 0};
    float lightDiffuse[4] = {0, 0, 0, 0};
    float lightSpecular[4] = {0, 0, 0, 0};
    float materialSpecular[4] = {0, 0, 0, 0};
    float shininess = 0;

    // The viewers' look: a dim grey ambient, a bright grey diffuse light, a faint
    // specular light on a white, very shiny material.
    void SetDefaultLightMaterial()
    {
        const float ambient[4] = {0.25f, 0.25f, 0.25f, 1}, diffuse[4] = {0.7f, 0.7f, 0.7f, 1},
                    specular[4] = {0.25f, 0.25f, 0.25f, 1}, material[4] = {1, 1, 1, 1};
        for (int k = 0; k < 4; k++)
        {
            lightAmbient[k] = ambient[k];
            lightDiffuse[k] = diffuse[k];
            lightSpecular[k] = specular[k];
            materialSpecular[k] = material[k];
        }
        shininess = 128;
    }
};
