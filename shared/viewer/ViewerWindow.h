// The road of a viewer program without an output file, after the viewer's Init: the
// window (sized by the viewer) with the given title, GLEW, the framework's callbacks
// and the GLUT main loop. Shared by the two viewer programs; included only by them.
#pragma once

#include <GL/glew.h>
#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>

#include "shared/viewer/Viewable.h"

[[noreturn]] inline void RunViewerWindow(Visualization::Viewable& viewer, int argc, char** argv, const char* title)
{
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(viewer.width, viewer.height);
    glutInit(&argc, argv);
    glutCreateWindow(title);
    if (glewInit() != GLEW_OK)
    {
        fprintf(stderr, "[ERROR] glewInit failed\n");
        exit(1);
    }
    // The meshes are drawn from buffer objects, which OpenGL has from version 1.5 on.
    if (!GLEW_VERSION_1_5)
    {
        const GLubyte* version = glGetString(GL_VERSION);
        fprintf(stderr, "[ERROR] OpenGL 1.5 or later is needed, this display offers %s\n",
                version ? reinterpret_cast<const char*>(version) : "none");
        exit(1);
    }
    glutIdleFunc(Visualization::Viewable::GlutIdle);
    glutDisplayFunc(Visualization::Viewable::GlutDisplay);
    glutReshapeFunc(Visualization::Viewable::GlutReshape);
    glutMouseFunc(Visualization::Viewable::GlutMouse);
    glutMotionFunc(Visualization::Viewable::GlutMotion);
    glutPassiveMotionFunc(Visualization::Viewable::GlutPassiveMotion);
    glutKeyboardFunc(Visualization::Viewable::GlutKeyboard);
    glutSpecialFunc(Visualization::Viewable::GlutSpecial);
    glutMainLoop();
    exit(0);  // freeglut may return from its loop when the window is closed
}
