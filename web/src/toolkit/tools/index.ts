import { Toolkit } from "../registry";
import type { ToolDefinition } from "../types";
import type { EditorServices } from "./common";
import {
  closeProjectTool,
  importAnimationTool,
  listProjectsTool,
  newAnimationTool,
  openProjectTool,
  skillTool,
  updateAnimationTool,
} from "./projectTools";
import {
  addNullLayerTool,
  addShapeLayerTool,
  addTextLayerTool,
  copyLayersTool,
  cutLayersTool,
  deleteLayersTool,
  duplicateLayerTool,
  groupLayersTool,
  layerDetailTool,
  pasteLayersTool,
  reorderLayerTool,
  selectLayersTool,
  setLayerParentTool,
  setLayerSwitchesTool,
  setLayerTimingTool,
  setTransformKeyframeTool,
  ungroupLayerTool,
  updateLayerTool,
} from "./layerTools";
import {
  addKeyframesTool,
  copyKeyframesTool,
  easeKeyframesTool,
  moveKeyframesTool,
  pasteKeyframesTool,
  removeKeyframesTool,
  removeTimelineKeyframesTool,
  setKeyframeCurveTool,
} from "./keyframeTools";
import { setLayerAnchorTool, setShapeGeometryTool, setShapePaintTool, setTextKeyframeTool, setTextStyleTool, splitLayerTool } from "./shapeTools";
import { addShapeEffectTool, removeShapeEffectTool, updateShapeEffectTool } from "./effectTools";
import { addLayerEffectTool, removeLayerEffectTool, updateLayerEffectTool } from "./layerEffectTools";
import { listCloudProjectsTool, saveProjectToCloudTool } from "./cloudTools";
import {
  addPencilStrokeTool,
  addPenPathTool,
  bendPathSegmentTool,
  convertShapeToPathTool,
  editPathTopologyTool,
  getPathNodesTool,
  setPenToolTool,
  setShapeGroupTransformTool,
  updatePathNodesTool,
} from "./pathTools";
import { addLayerMaskTool, removeLayerMaskTool, setTrackMatteTool, updateLayerMaskTool } from "./maskTools";
import { addImageLayerTool, editImageLayerTool, importSvgTool, replaceImageTool } from "./imageTools";
import { alignLayersTool, distributeLayersTool } from "./layoutTools";
import { setLayerGradientTool } from "./gradientTools";
import { enterPrecompTool, exitPrecompTool, expandPrecompTool, precomposeLayersTool, setPrecompTimeTool } from "./precompTools";
import { editHistoryTool, editorStateTool, previewTool, timelineViewTool, type PreviewEncoderFactory } from "./viewTools";

export type { EditorServices } from "./common";

/** Every tool of the editor; the registry puts them in their registration order. */
export function toolDefinitions(services: EditorServices, previewEncoder?: PreviewEncoderFactory): ToolDefinition<any>[] {
  return [
    skillTool(services),
    listProjectsTool(services),
    listCloudProjectsTool(services),
    openProjectTool(services),
    closeProjectTool(services),
    saveProjectToCloudTool(services),
    editorStateTool(services),
    setPenToolTool(services),
    newAnimationTool(services),
    importAnimationTool(services),
    updateAnimationTool(services),
    layerDetailTool(services),
    deleteLayersTool(services),
    duplicateLayerTool(services),
    reorderLayerTool(services),
    addNullLayerTool(services),
    selectLayersTool(services),
    setLayerSwitchesTool(services),
    setLayerTimingTool(services),
    addShapeLayerTool(services),
    addTextLayerTool(services),
    updateLayerTool(services),
    setLayerParentTool(services),
    groupLayersTool(services),
    ungroupLayerTool(services),
    setTransformKeyframeTool(services),
    copyLayersTool(services),
    cutLayersTool(services),
    pasteLayersTool(services),
    addKeyframesTool(services),
    removeKeyframesTool(services),
    moveKeyframesTool(services),
    easeKeyframesTool(services),
    setKeyframeCurveTool(services),
    copyKeyframesTool(services),
    pasteKeyframesTool(services),
    removeTimelineKeyframesTool(services),
    splitLayerTool(services),
    setShapeGeometryTool(services),
    setShapePaintTool(services),
    setTextStyleTool(services),
    setTextKeyframeTool(services),
    setLayerAnchorTool(services),
    timelineViewTool(services),
    precomposeLayersTool(services),
    enterPrecompTool(services),
    exitPrecompTool(services),
    expandPrecompTool(services),
    setPrecompTimeTool(services),
    setLayerGradientTool(services),
    alignLayersTool(services),
    distributeLayersTool(services),
    addImageLayerTool(services),
    replaceImageTool(services),
    importSvgTool(services),
    editImageLayerTool(services),
    addLayerMaskTool(services),
    updateLayerMaskTool(services),
    removeLayerMaskTool(services),
    setTrackMatteTool(services),
    getPathNodesTool(services),
    addPenPathTool(services),
    updatePathNodesTool(services),
    convertShapeToPathTool(services),
    setShapeGroupTransformTool(services),
    addPencilStrokeTool(services),
    bendPathSegmentTool(services),
    editPathTopologyTool(services),
    addLayerEffectTool(services),
    updateLayerEffectTool(services),
    removeLayerEffectTool(services),
    addShapeEffectTool(services),
    updateShapeEffectTool(services),
    removeShapeEffectTool(services),
    previewTool(services, previewEncoder),
    editHistoryTool(services),
  ];
}

export function createToolkit(services: EditorServices, previewEncoder?: PreviewEncoderFactory): Toolkit {
  return new Toolkit(toolDefinitions(services, previewEncoder));
}
