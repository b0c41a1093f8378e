// The zandrel mesh viewer: WebGL 2, no network, no libraries.
//
// The page holds the mesh as base64 buffers (shading vertices' positions and
// normals, the polygons' corner indices and, when they differ, the polygons'
// sizes) and a JSON description: name, counts, bounds, colours and the first
// camera. The camera orbits the centre of the bounding box; its projection
// frames the model exactly as zandrel.render frames it from the same angles,
// so a picture and the page agree.
(function () {
  "use strict";

  // Marks for anyone timing the page (the benchmarks read them).
  performance.mark("zd-start");
  const meta = JSON.parse(document.getElementById("zd-meta").textContent);
  const canvas = document.getElementById("zd-canvas");
  const axesCanvas = document.getElementById("zd-axes");
  const DEG = Math.PI / 180;
  const FOV = 30 * DEG;

  function message(text) {
    const el = document.getElementById("zd-message");
    el.textContent = text;
    el.hidden = false;
  }

  function bytes(id) {
    const text = document.getElementById(id).textContent.trim();
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text);
    const bin = atob(text);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }

  // ---- small vector helpers (arrays of 3) ----
  const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
  const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
  const scale = (a, s) => [a[0] * s, a[1] * s, a[2] * s];
  const norm = (a) => scale(a, 1 / (Math.hypot(a[0], a[1], a[2]) || 1));

  // The world axes that play the parts of x (right at azimuth 0), y (up) and z
  // (towards the viewer at azimuth 0) of a y-up scene.
  const BASES = {
    x: [[0, 0, 1], [1, 0, 0], [0, 1, 0]],
    y: [[1, 0, 0], [0, 1, 0], [0, 0, 1]],
    z: [[1, 0, 0], [0, 0, 1], [0, -1, 0]],
  };
  const basis = BASES[meta.up];
  const toWorld = (v) => [0, 1, 2].map((k) => basis[0][k] * v[0] + basis[1][k] * v[1] + basis[2][k] * v[2]);

  // ---- the mesh ----
  const positions = new Float32Array(bytes("zd-positions").buffer);
  const normals = new Int16Array(bytes("zd-normals").buffer);
  const rawIndices = bytes("zd-indices");
  const indices = meta.indexType === "u16" ? new Uint16Array(rawIndices.buffer) : new Uint32Array(rawIndices.buffer);
  let sizes = null;
  if (!meta.faceSize) {
    const raw = bytes("zd-sizes");
    sizes = meta.sizesType === "u8" ? raw : new Uint32Array(raw.buffer);
  }
  performance.mark("zd-decoded");
  const faceCount = meta.faceCount;
  const sizeOf = (f) => (sizes ? sizes[f] : meta.faceSize);

  // Polygons are fanned from their first corner, as zandrel.render and the
  // file writers fan them.
  function triangles() {
    if (meta.faceSize === 3) return indices;
    let count = 0;
    for (let f = 0; f < faceCount; f++) count += Math.max(sizeOf(f) - 2, 0);
    const out = new (indices.constructor)(count * 3);
    let at = 0;
    let corner = 0;
    for (let f = 0; f < faceCount; f++) {
      const k = sizeOf(f);
      const first = indices[corner];
      for (let j = 1; j + 1 < k; j++) {
        out[at++] = first;
        out[at++] = indices[corner + j];
        out[at++] = indices[corner + j + 1];
      }
      corner += k;
    }
    return out;
  }

  // Every polygon's edges, each once per face that has it.
  function edgeList() {
    const out = new (indices.constructor)(indices.length * 2);
    let at = 0;
    let corner = 0;
    for (let f = 0; f < faceCount; f++) {
      const k = sizeOf(f);
      if (k >= 2) {
        for (let j = 0; j < k; j++) {
          out[at++] = indices[corner + j];
          out[at++] = indices[corner + ((j + 1) % k)];
        }
      }
      corner += k;
    }
    return out.subarray(0, at);
  }

  // ---- GL set-up ----
  const tris = triangles();
  const triangleCount = tris.length;
  // Multisampling smooths silhouettes, but a mesh with more triangles than the
  // window has pixels gains little from it and takes twice as long to draw on
  // a software renderer (zandrel.render makes the same choice).
  const pixels = window.innerWidth * window.innerHeight * (window.devicePixelRatio || 1) ** 2;
  const gl = canvas.getContext("webgl2", { antialias: triangleCount / 3 <= pixels, premultipliedAlpha: true, alpha: true });
  if (!gl) {
    message("This browser cannot draw the model: WebGL 2 is not available.");
    return;
  }

  const VERTEX = `#version 300 es
    in vec3 position;
    in vec3 normal;
    uniform mat4 view;
    uniform mat4 projection;
    out vec3 vPosition;
    out vec3 vNormal;
    void main() {
      vec4 p = view * vec4(position, 1.0);
      vPosition = p.xyz;
      vNormal = mat3(view) * normal;
      gl_Position = projection * p;
    }`;
  const FRAGMENT = `#version 300 es
    precision highp float;
    in vec3 vPosition;
    in vec3 vNormal;
    uniform vec3 color;
    uniform bool flatShading;
    out vec4 outColor;
    const vec3 KEY = normalize(vec3(-0.45, 0.65, 0.62));
    const vec3 FILL = normalize(vec3(0.5, -0.2, 0.84));
    const vec3 HALF = normalize(normalize(vec3(-0.45, 0.65, 0.62)) + vec3(0.0, 0.0, 1.0));
    void main() {
      // Lit on both sides: the face's own normal, turned towards the camera,
      // says which side is seen; a smooth normal is turned to that side too.
      vec3 face = normalize(cross(dFdx(vPosition), dFdy(vPosition)));
      if (dot(face, -vPosition) < 0.0) face = -face;
      vec3 n = face;
      if (!flatShading && dot(vNormal, vNormal) > 0.25) {
        n = normalize(vNormal);
        if (dot(n, face) < 0.0) n = -n;
      }
      float diffuse = 0.24 + 0.6 * max(dot(n, KEY), 0.0) + 0.3 * max(dot(n, FILL), 0.0) + 0.14 * max(n.z, 0.0);
      float specular = 0.18 * pow(max(dot(n, HALF), 0.0), 40.0);
      outColor = vec4(clamp(diffuse * color + specular, 0.0, 1.0), 1.0);
    }`;
  const LINE_FRAGMENT = `#version 300 es
    precision highp float;
    in vec3 vPosition;
    in vec3 vNormal;
    uniform vec3 color;
    out vec4 outColor;
    void main() { outColor = vec4(color, 1.0); }`;

  function program(vertexSource, fragmentSource) {
    const p = gl.createProgram();
    for (const [type, source] of [[gl.VERTEX_SHADER, vertexSource], [gl.FRAGMENT_SHADER, fragmentSource]]) {
      const s = gl.createShader(type);
      gl.shaderSource(s, source);
      gl.compileShader(s);
      if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
      gl.attachShader(p, s);
    }
    gl.bindAttribLocation(p, 0, "position");
    gl.bindAttribLocation(p, 1, "normal");
    gl.linkProgram(p);
    if (!gl.getProgramParameter(p, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(p));
    const uniforms = {};
    for (const name of ["view", "projection", "color", "flatShading"]) uniforms[name] = gl.getUniformLocation(p, name);
    return { p, uniforms };
  }

  const surface = program(VERTEX, FRAGMENT);
  const lines = program(VERTEX, LINE_FRAGMENT);
  const vao = gl.createVertexArray();
  gl.bindVertexArray(vao);
  const positionBuffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, positionBuffer);
  gl.bufferData(gl.ARRAY_BUFFER, positions, gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 0, 0);
  const normalBuffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, normalBuffer);
  gl.bufferData(gl.ARRAY_BUFFER, normals, gl.STATIC_DRAW);
  gl.enableVertexAttribArray(1);
  gl.vertexAttribPointer(1, 3, gl.SHORT, true, 0, 0);
  const indexType = meta.indexType === "u16" ? gl.UNSIGNED_SHORT : gl.UNSIGNED_INT;
  const triangleBuffer = gl.createBuffer();
  gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, triangleBuffer);
  gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, tris, gl.STATIC_DRAW);
  performance.mark("zd-uploaded");
  let edgeBuffer = null;
  let edgeCount = 0;

  // ---- the camera ----
  const first = {
    azimuth: meta.azimuth,
    elevation: meta.elevation,
    zoom: 1,
    panX: 0,
    panY: 0,
  };
  const state = Object.assign({ edges: meta.edges, flat: meta.flat }, first);
  const center = meta.center;
  const radius = meta.radius;
  const distance = radius / Math.sin(FOV / 2);
  const [xmin, xmax, ymin, ymax] = meta.extents;

  function frame() {
    const az = state.azimuth * DEG;
    const el = state.elevation * DEG;
    const toward = toWorld([Math.cos(el) * Math.sin(az), Math.sin(el), Math.cos(el) * Math.cos(az)]);
    const forward = scale(toward, -1);
    let right = cross(forward, toWorld([0, 1, 0]));
    if (Math.hypot(right[0], right[1], right[2]) < 1e-9) right = toWorld([1, 0, 0]);
    right = norm(right);
    const up = cross(right, forward);
    return { toward, right, up };
  }

  function matrices(width, height) {
    const { toward, right, up } = frame();
    // Column-major view matrix: rows right, up, toward; the eye at the origin.
    const t = [-dot(right, center), -dot(up, center), -dot(toward, center) - distance];
    const view = new Float32Array([
      right[0], up[0], toward[0], 0,
      right[1], up[1], toward[1], 0,
      right[2], up[2], toward[2], 0,
      t[0], t[1], t[2], 1,
    ]);
    // zandrel.render's framing: the first view's extents (x / depth, y / depth)
    // fill 88% of the picture, centred; zoom and pan act on the picture.
    const fit = (0.88 / Math.max((xmax - xmin) / width, (ymax - ymin) / height, 1e-12)) * state.zoom;
    const sx = (2 * fit) / width;
    const sy = (2 * fit) / height;
    const ox = -sx * ((xmin + xmax) / 2) + state.panX;
    const oy = -sy * ((ymin + ymax) / 2) + state.panY;
    const near = Math.max(distance - radius * 1.01, distance * 1e-3);
    const far = distance + radius * 1.01;
    const a = -(far + near) / (far - near);
    const b = (-2 * far * near) / (far - near);
    // clip = (sx x + ox (-z), sy y + oy (-z), a z + b, -z)
    const projection = new Float32Array([
      sx, 0, 0, 0,
      0, sy, 0, 0,
      -ox, -oy, a, -1,
      0, 0, b, 0,
    ]);
    return { view, projection, right, up, toward };
  }

  const info = document.getElementById("zd-info");
  info.querySelector(".name").textContent = meta.name || "mesh";
  info.querySelector(".counts").textContent =
    `${meta.vertexCount.toLocaleString("en")} vertices · ${meta.faceCount.toLocaleString("en")} faces · ` +
    `${(triangleCount / 3).toLocaleString("en")} triangles` +
    (meta.droppedFaces ? ` · ${meta.droppedFaces.toLocaleString("en")} faces naming missing vertices not drawn` : "");
  const edgesButton = document.getElementById("zd-edges");
  const shadingButton = document.getElementById("zd-shading");

  function labels() {
    edgesButton.setAttribute("aria-pressed", String(state.edges));
    shadingButton.textContent = state.flat ? "Flat" : `Smooth < ${meta.creaseAngle}°`;
  }

  let pending = false;
  function redraw() {
    if (!pending) {
      pending = true;
      requestAnimationFrame(draw);
    }
  }

  function draw() {
    pending = false;
    const dpr = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * dpr));
    const height = Math.max(1, Math.round(canvas.clientHeight * dpr));
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    gl.viewport(0, 0, width, height);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    gl.enable(gl.DEPTH_TEST);
    const m = matrices(width, height);
    gl.bindVertexArray(vao);
    // Lines drawn over the surface need the surface pushed back a little.
    gl.enable(gl.POLYGON_OFFSET_FILL);
    gl.polygonOffset(1, 1);
    gl.useProgram(surface.p);
    gl.uniformMatrix4fv(surface.uniforms.view, false, m.view);
    gl.uniformMatrix4fv(surface.uniforms.projection, false, m.projection);
    gl.uniform3fv(surface.uniforms.color, meta.color);
    gl.uniform1i(surface.uniforms.flatShading, state.flat ? 1 : 0);
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, triangleBuffer);
    gl.drawElements(gl.TRIANGLES, triangleCount, indexType, 0);
    gl.disable(gl.POLYGON_OFFSET_FILL);
    if (state.edges) {
      if (!edgeBuffer) {
        const e = edgeList();
        edgeBuffer = gl.createBuffer();
        gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, edgeBuffer);
        gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, e, gl.STATIC_DRAW);
        edgeCount = e.length;
      }
      gl.useProgram(lines.p);
      gl.uniformMatrix4fv(lines.uniforms.view, false, m.view);
      gl.uniformMatrix4fv(lines.uniforms.projection, false, m.projection);
      gl.uniform3fv(lines.uniforms.color, meta.edgeColor);
      gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, edgeBuffer);
      gl.drawElements(gl.LINES, edgeCount, indexType, 0);
    }
    drawAxes(m);
    labels();
    if (!window.zandrelFirstFrame) {
      // Reading a pixel waits for the GPU: the time below is of a finished frame.
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
      window.zandrelFirstFrame = performance.now();
      document.documentElement.dataset.frames = "1";
    } else {
      document.documentElement.dataset.frames = String(Number(document.documentElement.dataset.frames) + 1);
    }
  }

  // The axes indicator: the world axes as the camera sees them, nearest drawn last.
  function drawAxes(m) {
    const c = axesCanvas.getContext("2d");
    const dpr = window.devicePixelRatio || 1;
    const size = axesCanvas.clientWidth * dpr;
    if (axesCanvas.width !== size) axesCanvas.width = axesCanvas.height = size;
    c.setTransform(dpr, 0, 0, dpr, 0, 0);
    const half = axesCanvas.clientWidth / 2;
    c.clearRect(0, 0, 2 * half, 2 * half);
    const axes = [
      ["X", [1, 0, 0], "#d23c3c"],
      ["Y", [0, 1, 0], "#2f9e44"],
      ["Z", [0, 0, 1], "#3b6fd8"],
    ].map(([label, v, colour]) => ({ label, colour, x: dot(v, m.right), y: dot(v, m.up), z: dot(v, m.toward) }));
    axes.sort((p, q) => p.z - q.z);
    c.lineWidth = 2.5;
    c.font = "bold 12px system-ui, sans-serif";
    c.textAlign = "center";
    c.textBaseline = "middle";
    for (const a of axes) {
      const ex = half + a.x * half * 0.62;
      const ey = half - a.y * half * 0.62;
      c.strokeStyle = c.fillStyle = a.colour;
      c.globalAlpha = a.z < -0.2 ? 0.45 : 1;
      c.beginPath();
      c.moveTo(half, half);
      c.lineTo(ex, ey);
      c.stroke();
      c.fillText(a.label, half + a.x * half * 0.82, half - a.y * half * 0.82);
    }
    c.globalAlpha = 1;
  }

  // ---- interaction: pointer events cover mouse, pen and touch ----
  const pointers = new Map();
  let gesture = null;

  function orbit(dx, dy) {
    const rate = 180 / Math.max(canvas.clientHeight, 1);
    state.azimuth -= dx * rate;
    state.elevation = Math.max(-89, Math.min(89, state.elevation + dy * rate));
    redraw();
  }

  function pan(dx, dy) {
    state.panX += (2 * dx) / canvas.clientWidth;
    state.panY -= (2 * dy) / canvas.clientHeight;
    redraw();
  }

  // Zoom by `factor` about the point under (cssX, cssY), which stays in place.
  function zoomAbout(factor, cssX, cssY) {
    const cx = (2 * cssX) / canvas.clientWidth - 1;
    const cy = 1 - (2 * cssY) / canvas.clientHeight;
    const next = Math.max(0.02, Math.min(500, state.zoom * factor));
    const k = next / state.zoom;
    // ndc = zoom * s * t + o + pan, with o scaling along with zoom; the point
    // under the cursor keeps its ndc when pan moves by (1 - k) (c - centre).
    state.panX = cx - k * (cx - state.panX);
    state.panY = cy - k * (cy - state.panY);
    state.zoom = next;
    redraw();
  }

  function local(e) {
    const r = canvas.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  }

  canvas.addEventListener("pointerdown", (e) => {
    canvas.setPointerCapture(e.pointerId);
    pointers.set(e.pointerId, local(e));
    if (pointers.size === 1) {
      gesture = e.button === 1 || e.button === 2 || e.shiftKey || e.ctrlKey || e.metaKey ? "pan" : "orbit";
    } else {
      gesture = "pinch";
    }
    e.preventDefault();
  });
  canvas.addEventListener("pointermove", (e) => {
    if (!pointers.has(e.pointerId)) return;
    const before = pointers.get(e.pointerId);
    const now = local(e);
    if (gesture === "pinch" && pointers.size >= 2) {
      const [a, b] = [...pointers.values()];
      const other = a === before ? b : a;
      const oldDist = Math.hypot(before.x - other.x, before.y - other.y);
      const newDist = Math.hypot(now.x - other.x, now.y - other.y);
      // Half the move pans: the midpoint of the two fingers moves by half of it.
      pan((now.x - before.x) / 2, (now.y - before.y) / 2);
      if (oldDist > 0 && newDist > 0) zoomAbout(newDist / oldDist, (now.x + other.x) / 2, (now.y + other.y) / 2);
    } else if (gesture === "pan") {
      pan(now.x - before.x, now.y - before.y);
    } else if (gesture === "orbit") {
      orbit(now.x - before.x, now.y - before.y);
    }
    pointers.set(e.pointerId, now);
  });
  const release = (e) => {
    pointers.delete(e.pointerId);
    // A pinch that loses a finger goes on as an orbit with the other.
    gesture = pointers.size === 0 ? null : pointers.size === 1 ? "orbit" : "pinch";
  };
  canvas.addEventListener("pointerup", release);
  canvas.addEventListener("pointercancel", release);
  canvas.addEventListener("contextmenu", (e) => e.preventDefault());
  canvas.addEventListener(
    "wheel",
    (e) => {
      e.preventDefault();
      const lines = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? 800 : 1;
      const p = local(e);
      zoomAbout(Math.exp(-e.deltaY * lines * 0.0015), p.x, p.y);
    },
    { passive: false },
  );
  canvas.addEventListener("dblclick", () => reset());

  function reset() {
    Object.assign(state, first);
    redraw();
  }
  function toggleEdges() {
    state.edges = !state.edges;
    redraw();
  }
  function toggleShading() {
    state.flat = !state.flat;
    redraw();
  }
  document.getElementById("zd-reset").addEventListener("click", reset);
  edgesButton.addEventListener("click", toggleEdges);
  shadingButton.addEventListener("click", toggleShading);
  window.addEventListener("keydown", (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const action = { r: reset, e: toggleEdges, f: toggleShading }[e.key.toLowerCase()];
    if (action) action();
  });
  window.addEventListener("resize", redraw);
  canvas.addEventListener("webglcontextlost", (e) => {
    e.preventDefault();
    message("The browser dropped the drawing context; reload the page to see the model again.");
  });
  redraw();
})();
